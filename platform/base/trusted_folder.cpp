#include "platform/base/trusted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/paths.h"

namespace {

class TTrustedWalk {
 public:
  TTrustedWalk(std::string dir, const std::string& role, TMissingFolder missing)
      : dir_(std::move(dir)), label_(role + " " + dir_), missing_(missing) {}

  [[noreturn]] void Refuse(const std::string& folder, const std::string& reason, int code) const {
    const std::string message = folder == dir_ ? label_ + ": " + reason : label_ + ": " + folder + ": " + reason;
    throw EUntrustedFolder(message, code, folder);
  }

  void Check(int fd, const std::string& folder, bool last) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) Refuse(folder, SysErrorMessage(errno), errno);
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) Refuse(folder, "owned by another user", EPERM);
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & 022) != 0 && (last || !sticky)) Refuse(folder, "writable by other users", EPERM);
  }

  // Opens `name` in the folder `parentFd`; `folder` is its whole path, for messages.
  int OpenChild(int parentFd, const std::string& name, const std::string& folder, bool last) const {
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && last && missing_ == TMissingFolder::Create) {
      if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) Refuse(folder, SysErrorMessage(errno), errno);
      fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0) return fd;
    const int error = errno;
    struct stat info {};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) Refuse(folder, "a symbolic link", ELOOP);
      if (!S_ISDIR(info.st_mode)) Refuse(folder, "not a directory", ENOTDIR);
    }
    Refuse(folder, SysErrorMessage(error), error);
  }

  int Open() const {
    // ".." is opened as the others are: the system's parent of the folder reached, so that the
    // walk and every later use of the path mean the same folder.
    const std::vector<std::string> parts = AbsolutePathParts(dir_, TDotDot::Kept);
    int current = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) Refuse("/", SysErrorMessage(errno), errno);
    try {
      Check(current, parts.empty() ? dir_ : "/", parts.empty());
      std::string folder;
      for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        folder += "/" + parts[i];
        const std::string shown = last ? dir_ : folder;
        const int next = OpenChild(current, parts[i], shown, last);
        ::close(current);
        current = next;
        Check(current, shown, last);
      }
    } catch (...) {
      ::close(current);
      throw;
    }
    return current;
  }

 private:
  std::string dir_;
  std::string label_;
  TMissingFolder missing_;
};

}  // namespace

int OpenTrustedFolder(const std::string& dir, const std::string& role, TMissingFolder missing) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return TTrustedWalk(trimmed, role, missing).Open();
}
