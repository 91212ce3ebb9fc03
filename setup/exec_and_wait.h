#pragma once
// Starting a program and waiting for its end while the calling thread's window messages keep
// being handled.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/windows.h"

// Starts argv[0] with the other arguments (no shell), in the caller's current folder, and waits
// for its end, looking at the calling thread's queue at least every 500 ms: a WM_QUIT found there
// ends this whole process with the quit code (the program keeps running); other messages are
// dispatched. Answers the program's exit code; a program that cannot be started raises EOSError.
// `environment`: the program's whole environment ("NAME=value" entries), null for the caller's.
// The program receives the standard streams and `inheritedDescriptors`, no other descriptor of
// this process. The show-window value has no effect here. The folder is the caller's, not the
// program's own, so that relative names among the arguments (a backup file, a database of the
// embedded engine) mean what they mean for the caller.
DWORD ExecAndWait(const std::vector<std::string>& argv, uint16_t showWindow,
                  const std::vector<std::string>* environment = nullptr,
                  const std::vector<int>& inheritedDescriptors = {});
