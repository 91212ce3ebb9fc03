#include "platform/base/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/exceptions.h"

std::string CheckedPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string label = role + " " + dir;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, label);
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) RaiseLastOSError(errno, label);
  if (S_ISLNK(info.st_mode)) throw EOSError(label + ": a symbolic link", ELOOP);
  if (!S_ISDIR(info.st_mode)) throw EOSError(label + ": not a directory", ENOTDIR);
  if (info.st_uid != getuid()) throw EOSError(label + ": owned by another user", EPERM);
  const mode_t allowed = groupMayRead ? 0050 : 0;
  if ((info.st_mode & 077 & ~allowed) != 0) throw EOSError(label + ": open to other users", EPERM);
  return dir;
}

