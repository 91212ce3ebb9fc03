#include "clientfiles/replacement_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"

namespace {

std::string ResolveLinks(const std::string& target) {
  struct stat link {};
  if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
  char resolved[PATH_MAX];
  if (!realpath(target.c_str(), resolved)) return target;  // a dangling link is replaced itself
  return resolved;
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target) : target_(ResolveLinks(target)) {
  std::string dir = ExtractFilePath(target_);
  temporary_ = dir + "." + ExtractFileName(target_) + ".new-XXXXXX";
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) RaiseLastOSError(errno, target_);
  struct stat existing {};
  mode_t mode = stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
  fchmod(fd_, mode);
}

TReplacementFile::~TReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
}

void TReplacementFile::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd_, p, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, target_);
    }
    p += written;
    size -= static_cast<size_t>(written);
  }
}

void TReplacementFile::Commit() {
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) RaiseLastOSError(errno, target_);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) RaiseLastOSError(errno, target_);
  committed_ = true;
}
