#include "platform/base/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/exceptions.h"

void CheckPrivateOwnerAndMode(const struct stat& info, const std::string& label, mode_t allowed) {
  if (info.st_uid != geteuid()) throw EOSError(label + ": owned by another user", EPERM);
  if ((info.st_mode & 077 & ~allowed) != 0) throw EOSError(label + ": open to other users", EPERM);
}

namespace {

void CheckPrivateDirectoryStatus(const struct stat& info, const std::string& label, bool groupMayRead) {
  if (S_ISLNK(info.st_mode)) throw EOSError(label + ": a symbolic link", ELOOP);
  if (!S_ISDIR(info.st_mode)) throw EOSError(label + ": not a directory", ENOTDIR);
  CheckPrivateOwnerAndMode(info, label, groupMayRead ? 0050 : 0);
}

std::string CreatedDirectory(std::string& dir, const std::string& role) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string label = role + " " + dir;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, label);
  return label;
}

}  // namespace

std::string CheckedPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead) {
  const std::string label = CreatedDirectory(dir, role);
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) RaiseLastOSError(errno, label);
  CheckPrivateDirectoryStatus(info, label, groupMayRead);
  return dir;
}

int OpenPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return OpenPrivateDirectoryAt(AT_FDCWD, dir, dir, role, groupMayRead);
}

int OpenPrivateDirectoryAt(int parentFd, const std::string& name, const std::string& shownDir, const std::string& role,
                           bool groupMayRead) {
  const std::string label = role + " " + shownDir;
  if (mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, label);
  const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) {
    const int error = errno;
    // A link or a file under the name: said as the check of the name says it.
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      CheckPrivateDirectoryStatus(info, label, groupMayRead);
    RaiseLastOSError(error, label);
  }
  try {
    if (fstat(fd, &info) != 0) RaiseLastOSError(errno, label);
    CheckPrivateDirectoryStatus(info, label, groupMayRead);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}
