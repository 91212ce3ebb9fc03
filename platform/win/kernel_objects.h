#pragma once
// Kernel-object handles of this process: named mutexes (platform/win/mutex.h) and started
// processes (platform/win/processes.h). A handle is a small 32-bit number; 0 is never valid.

#include <cstdint>

#include "platform/win/windows.h"

using HANDLE = uint32_t;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_OWNER = 288;

// A mutex: waits until the calling thread owns it (it may own it already) or the time passes.
// A process: waits until it has ended.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Releases what the handle holds (a mutex owned by this handle is released) and forgets it.
BOOL CloseHandle(HANDLE handle);
