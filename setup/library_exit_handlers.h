#pragma once
// The exit handlers that the library's own code registers: the destructors of its statics and its
// atexit handlers. libsetrix.so is linked with -Wl,--wrap=__cxa_atexit, so that every such
// registration passes through the library's wrapper (library_exit_handlers.cpp) on its way to the
// C library, and is counted there.

#include <cstdint>

// How many exit handlers the library has registered so far.
uint64_t LibraryExitHandlerCount();
