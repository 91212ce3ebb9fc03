/*
 * Takes an exclusive flock without blocking and retries after a growing pause until the deadline
 * passes. Interrupted calls retry at once, and any failure other than a held lock raises an error
 * naming the lock.
 */
#include "platform/base/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"

void LockFileWithin(int fd, const std::string& lockName, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) RaiseLastOSError(errno, lockName);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw EOSError(Format("%s: not locked within %d ms: another process holds the lock", lockName,
                            static_cast<int64_t>(timeout.count())),
                     EWOULDBLOCK);
    }
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4, 8 and 16 ms and then stay at 16, so a long bound polls about every 16
    // ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}
