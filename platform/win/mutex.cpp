#include "platform/win/mutex.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <initializer_list>

#include "platform/base/exceptions.h"
#include "platform/win/kernel_objects_internal.h"
#include "platform/win/runtime_dir.h"

namespace {

constexpr size_t kLongestPlainName = 100;

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return HexFileNamePart(std::string(reinterpret_cast<const char*>(digest), length));
}

// The files of one mutex, "mutex-<name part>" followed by a suffix:
//   ".lock"     the owner holds an exclusive flock on it;
//   ".handles"  every open handle holds a shared flock on it, so the mutex exists exactly while
//               some process has a handle open (the system drops the locks of a dead process);
//   ".gate"     held exclusively while a handle is opened, so that the existence test and taking
//               the shared lock happen as one step for every opener.
std::string FileNameStem(std::string_view name) {
  if (name.size() <= kLongestPlainName) return "mutex-" + HexFileNamePart(std::string(name));
  return "mutex-" + HexFileNamePart(std::string(name.substr(0, 40))) + "-" + Sha256Hex(name);
}

int OpenLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The calling thread's last failure text, in a plain array: a thread-local object with a
// destructor would keep a library that created a mutex in its caller's thread loaded after its
// unload. Room for any path the system opens and its reason; a longer text is cut.
thread_local char lastFailure[PATH_MAX + 256];

void SetLastFailure(const std::string& text) { std::snprintf(lastFailure, sizeof lastFailure, "%s", text.c_str()); }

int Fail(int code, const std::string& file, std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) close(fd);
  SetLastFailure(file + ": " + SysErrorMessage(code));
  SetLastError(static_cast<DWORD>(code));
  return 0;
}

}  // namespace

HANDLE CreateMutex(const void*, BOOL initialOwner, std::string_view name) {
  std::string stem;
  try {
    stem = RuntimeDirectory() + "/" + FileNameStem(name);
  } catch (const EOSError& error) {
    SetLastFailure(error.Message());
    SetLastError(static_cast<DWORD>(error.ErrorCode()));
    return 0;
  }
  const int gate = OpenLockFile(stem + ".gate");
  if (gate < 0) return Fail(errno, stem + ".gate", {});
  const int handles = OpenLockFile(stem + ".handles");
  if (handles < 0) return Fail(errno, stem + ".handles", {gate});
  const int owner = OpenLockFile(stem + ".lock");
  if (owner < 0) return Fail(errno, stem + ".lock", {gate, handles});
  while (flock(gate, LOCK_EX) != 0)
    if (errno != EINTR) return Fail(errno, stem + ".gate", {gate, handles, owner});
  // Under the gate every other handle holds its lock shared, so an exclusive lock that cannot be
  // had means another handle is open.
  bool exists = false;
  if (flock(handles, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Fail(errno, stem + ".handles", {gate, handles, owner});
    exists = true;
  }
  if (flock(handles, LOCK_SH | LOCK_NB) != 0) return Fail(errno, stem + ".handles", {gate, handles, owner});
  auto mutex = std::make_shared<MutexObject>();
  mutex->fd = owner;
  mutex->handlesFd = handles;
  // A new mutex has no owner yet; one that exists is never taken over by opening it.
  if (!exists && initialOwner && flock(owner, LOCK_EX | LOCK_NB) == 0) mutex->owned = true;
  close(gate);
  const HANDLE handle = AddKernelObject(KernelObject{mutex, nullptr});
  SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

std::string LastCreateMutexFailure() { return lastFailure; }

BOOL ReleaseMutex(HANDLE handle) {
  KernelObject object = FindKernelObject(handle);
  if (!object.mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard guard(KernelObjectLock());
  if (!object.mutex->owned) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  flock(object.mutex->fd, LOCK_UN);
  object.mutex->owned = false;
  return 1;
}
