#pragma once
// Named mutexes between the processes of one user: lock files per name in the runtime folder,
// "mutex-<name in hex>.lock", ".handles" and ".gate" (a long name is shortened to a prefix and a
// SHA-256 digest of the whole name), so that no name can steer the path. Owning the mutex is
// holding an exclusive flock on the ".lock" file; every open handle holds a shared flock on the
// ".handles" file, so the mutex exists until the last handle of any process is closed. The
// system drops a process's locks when it ends, however it ends.

#include <string>
#include <string_view>

#include "platform/win/kernel_objects.h"

// Opens the mutex of the name. With initialOwner the calling thread takes it when nobody holds
// it; when another handle (of this or another process) holds it, the call still answers a handle
// and sets the last error to ERROR_ALREADY_EXISTS; otherwise the last error is ERROR_SUCCESS.
// Answers 0 on failure (last error: the errno value).
HANDLE CreateMutex(const void* securityAttributes, BOOL initialOwner, std::string_view name);
// Why the calling thread's last failed CreateMutex failed: the folder or file and the reason (cut
// after PATH_MAX + 255 bytes).
std::string LastCreateMutexFailure();
// Gives up ownership; 0 with ERROR_NOT_OWNER when the handle does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);
