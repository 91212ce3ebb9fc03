/*
 * Counts each __cxa_atexit registration that reaches this wrapper, then passes it on to the real
 * function; LibraryExitHandlerCount reads the count with relaxed ordering.
 */
#include "setup/library_exit_handlers.h"

#include <atomic>

namespace {

constinit std::atomic<uint64_t> registrations{0};

}  // namespace

extern "C" int __real___cxa_atexit(void (*handler)(void*), void* argument, void* dsoHandle);

extern "C" int __wrap___cxa_atexit(void (*handler)(void*), void* argument, void* dsoHandle) {
  registrations.fetch_add(1, std::memory_order_relaxed);
  return __real___cxa_atexit(handler, argument, dsoHandle);
}

uint64_t LibraryExitHandlerCount() { return registrations.load(std::memory_order_relaxed); }
