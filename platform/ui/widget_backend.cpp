/*
 * Keeps the installed widget back-end and the input exception handler in function-local statics,
 * so each one is created on first use. An installed back-end that is not null takes the place of
 * the headless default.
 */
#include "platform/ui/widget_backend.h"

#include "platform/ui/headless_backend.h"

namespace {

THeadlessBackend& DefaultBackend() {
  static THeadlessBackend backend;
  return backend;
}

IWidgetBackend*& Installed() {
  static IWidgetBackend* backend = nullptr;
  return backend;
}

}  // namespace

IWidgetBackend& WidgetBackend() { return Installed() ? *Installed() : DefaultBackend(); }

void SetWidgetBackend(IWidgetBackend* backend) { Installed() = backend; }

namespace {

std::function<void(std::exception_ptr)>& InputExceptionHandler() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

}  // namespace

void SetInputExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  InputExceptionHandler() = std::move(handler);
}

void RunInputHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    // With no handler set, the error is rethrown to whoever sent the input. Otherwise the handler
    // gets it and it goes no further.
    if (!InputExceptionHandler()) throw;
    InputExceptionHandler()(std::current_exception());
  }
}
