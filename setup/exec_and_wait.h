#pragma once
// Starting a program and waiting for its end while the calling thread's window messages keep
// being handled.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/windows.h"

// The command line whose Windows-rule splitting (CommandLineToArgv) gives back exactly `argv`.
std::string ArgvToCommandLine(const std::vector<std::string>& argv);

// Starts argv[0] with the other arguments (no shell) and waits for its end, looking at the
// calling thread's queue at least every 500 ms: a WM_QUIT found there ends this whole process
// with the quit code (the program keeps running); other messages are dispatched. Answers the
// program's exit code; a program that cannot be started raises EOSError. `environment`: the
// program's whole environment ("NAME=value" entries), null for the caller's. The program receives
// the standard streams and `inheritedDescriptors`, no other descriptor of this process.
DWORD ExecAndWait(const std::vector<std::string>& argv, uint16_t showWindow,
                  const std::vector<std::string>* environment = nullptr,
                  const std::vector<int>& inheritedDescriptors = {});
