/*
 * Keeps the process-wide table that maps handles to named-mutex and process objects, and
 * implements waiting on and closing them. AddKernelObject stores an object under a fresh handle.
 * FindKernelObject hands out a copy whose shared pointers reach the same mutex or process state,
 * so WaitForSingleObject changes what the table holds. Access to the table and changes to that
 * state are done under the one lock that KernelObjectLock exposes.
 */
#include "platform/win/kernel_objects.h"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "platform/win/kernel_objects_internal.h"

namespace {

struct Table {
  std::mutex lock;
  std::map<HANDLE, KernelObject> objects;
  HANDLE next = 4;
};

Table& TheTable() {
  // Allocated and never freed, so the table stays usable by code that runs while static objects
  // are being destroyed.
  static Table* table = new Table;
  return *table;
}

}  // namespace

std::mutex& KernelObjectLock() { return TheTable().lock; }

HANDLE AddKernelObject(KernelObject object) {
  std::lock_guard guard(TheTable().lock);
  Table& table = TheTable();
  while (table.next == 0 || table.objects.count(table.next)) table.next += 4;
  const HANDLE handle = table.next;
  table.next += 4;
  table.objects[handle] = std::move(object);
  return handle;
}

KernelObject FindKernelObject(HANDLE handle) {
  std::lock_guard guard(TheTable().lock);
  auto it = TheTable().objects.find(handle);
  return it == TheTable().objects.end() ? KernelObject{} : it->second;
}

bool PollProcessEnded(ProcessObject& process) {
  if (process.ended) return true;
  int status = 0;
  const pid_t reaped = waitpid(process.pid, &status, WNOHANG);
  if (reaped == 0) return false;
  process.ended = true;
  if (reaped < 0) {
    process.exitCode = 0;  // reaped elsewhere; its code is lost
  } else if (WIFEXITED(status)) {
    process.exitCode = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // A death by signal reads as 128 plus the signal number; for example, SIGKILL (9) gives 137.
    process.exitCode = 128 + static_cast<DWORD>(WTERMSIG(status));
  }
  return true;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // Looked up before any guard below is taken, because FindKernelObject takes the same
  // non-recursive lock itself.
  KernelObject object = FindKernelObject(handle);
  if (!object.mutex && !object.process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const auto start = std::chrono::steady_clock::now();
  auto timeLeft = [&] {
    if (milliseconds == INFINITE) return true;
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(milliseconds);
  };
  for (;;) {
    if (object.mutex) {
      std::lock_guard guard(KernelObjectLock());
      if (object.mutex->owned) return WAIT_OBJECT_0;
      // A non-blocking try on the lock file. A failed try waits 2 ms for the next round, and a
      // time of 0 makes exactly one try.
      if (flock(object.mutex->fd, LOCK_EX | LOCK_NB) == 0) {
        object.mutex->owned = true;
        return WAIT_OBJECT_0;
      }
    } else {
      std::lock_guard guard(KernelObjectLock());
      if (PollProcessEnded(*object.process)) return WAIT_OBJECT_0;
    }
    if (!timeLeft()) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

BOOL CloseHandle(HANDLE handle) {
  KernelObject object;
  {
    std::lock_guard guard(TheTable().lock);
    auto it = TheTable().objects.find(handle);
    if (it == TheTable().objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Taken out of the table under the lock; its descriptors are closed only after the lock is
    // released.
    object = std::move(it->second);
    TheTable().objects.erase(it);
  }
  if (object.mutex && object.mutex->fd >= 0) {
    close(object.mutex->fd);  // drops the locks with them
    close(object.mutex->handlesFd);
    object.mutex->fd = object.mutex->handlesFd = -1;
  }
  if (object.process) {
    std::lock_guard guard(KernelObjectLock());
    // Reaps the child if it has ended by now; a child still running is not waited for.
    PollProcessEnded(*object.process);
  }
  return 1;
}
