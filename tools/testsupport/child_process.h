#pragma once
// Waiting for a child process that a test started, with a limit, so that a hung program ends
// the test case instead of the whole run.

#include <sys/types.h>

#include <chrono>
#include <functional>

// Waits until the child `pid` ends and reaps it. After `limit`, or as soon as `giveUp` (checked
// between polls) returns true, the child has a grace of 100 ms to end on its own and is then
// killed (SIGKILL) and reaped.
// Returns its exit code, 128 + the signal number when a signal ended it, or -1 when it was
// killed here.
int WaitChild(pid_t pid, std::chrono::milliseconds limit, const std::function<bool()>& giveUp = {});
