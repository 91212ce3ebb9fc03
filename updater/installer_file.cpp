#include "updater/installer_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/win/processes.h"
#include "platform/win/windows.h"

std::string CheckedDownloadFolder(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string label = "Download folder " + dir;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, label);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) RaiseLastOSError(errno, label);
  if (S_ISLNK(info.st_mode)) throw EOSError(label + ": a symbolic link", ELOOP);
  if (!S_ISDIR(info.st_mode)) throw EOSError(label + ": not a directory", ENOTDIR);
  if (info.st_uid != ::geteuid() && info.st_uid != 0) throw EOSError(label + ": owned by another user", EPERM);
  if ((info.st_mode & 022) != 0) throw EOSError(label + ": writable by other users", EPERM);
  return dir;
}

void StartDownloadedInstaller(HWND owner, const std::string& fileName, int fd) {
  if (::fchmod(fd, 0700) != 0) RaiseLastOSError(errno, fileName);
  struct stat held {}, named{};
  if (::fstat(fd, &held) != 0) RaiseLastOSError(errno, fileName);
  // The folder is closed to others: only this user or root could change the name after this.
  if (::lstat(fileName.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_ino != held.st_ino ||
      named.st_dev != held.st_dev) {
    throw Exception(Format("Installer not started: \"%s\" is no longer the file that was downloaded", fileName));
  }
  ShellExecute(owner, "open", fileName, "", "", SW_HIDE);
}
