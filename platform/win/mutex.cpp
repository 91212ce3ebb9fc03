#include "platform/win/mutex.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

std::string LockFileName(std::string_view name) {
  if (name.size() <= kLongestPlainName) return "mutex-" + HexFileNamePart(std::string(name)) + ".lock";
  return "mutex-" + HexFileNamePart(std::string(name.substr(0, 40))) + "-" + Sha256Hex(name) + ".lock";
}

}  // namespace

HANDLE CreateMutex(const void*, BOOL initialOwner, std::string_view name) {
  std::string path;
  try {
    path = RuntimeDirectory() + "/" + LockFileName(name);
  } catch (const EOSError& error) {
    SetLastError(static_cast<DWORD>(error.ErrorCode()));
    return 0;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return 0;
  }
  auto mutex = std::make_shared<MutexObject>();
  mutex->fd = fd;
  bool exists = false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (initialOwner)
      mutex->owned = true;
    else
      flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    exists = true;
  } else {
    const int saved = errno;
    close(fd);
    SetLastError(static_cast<DWORD>(saved));
    return 0;
  }
  const HANDLE handle = AddKernelObject(KernelObject{mutex, nullptr});
  SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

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
