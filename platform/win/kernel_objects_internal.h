#pragma once
// The process's kernel-object table, shared by the mutex and process functions. Internal to
// platform_win.

#include <sys/types.h>

#include <memory>
#include <mutex>

#include "platform/win/kernel_objects.h"

struct MutexObject {
  int fd = -1;         // the owner lock
  int handlesFd = -1;  // the shared lock that keeps the mutex existing while the handle is open
  bool owned = false;
};

struct ProcessObject {
  pid_t pid = 0;
  bool ended = false;
  DWORD exitCode = 0;
};

struct KernelObject {
  std::shared_ptr<MutexObject> mutex;
  std::shared_ptr<ProcessObject> process;
};

HANDLE AddKernelObject(KernelObject object);
// An empty object for an unknown handle.
KernelObject FindKernelObject(HANDLE handle);
// Reaps the process when it has ended; answers whether it has (with ended and exitCode set).
bool PollProcessEnded(ProcessObject& process);
std::mutex& KernelObjectLock();
