#pragma once
// Taking a lock file's exclusive flock within a bound: a lock another process keeps is a clear
// error naming the lock file, never a wait for ever.

#include <chrono>
#include <string>

// Takes the exclusive flock of the open file `fd`, retrying for up to `timeout` while another
// holder keeps it. Raises EOSError "<lockName>: not locked within <ms> ms: another process holds
// the lock" (EWOULDBLOCK) past the bound, or naming `lockName` with the system's reason when the
// lock cannot be taken at all. The descriptor stays the caller's either way.
void LockFileWithin(int fd, const std::string& lockName, std::chrono::milliseconds timeout);
