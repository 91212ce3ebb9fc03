#include "clientfiles/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"

namespace {

constexpr char kTemporaryInfix[] = ".new-";
constexpr size_t kTemporaryInfixLength = sizeof kTemporaryInfix - 1;
constexpr size_t kUniqueLength = 6;  // mkostemp's "XXXXXX"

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

// A name mkostemp made from TReplacementFile's template.
bool IsReplacementName(const std::string& name) {
  if (name.size() < 1 + 1 + kTemporaryInfixLength + kUniqueLength || name[0] != '.') return false;
  const size_t infix = name.size() - kUniqueLength - kTemporaryInfixLength;
  if (name.compare(infix, kTemporaryInfixLength, kTemporaryInfix) != 0) return false;
  for (size_t i = name.size() - kUniqueLength; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

bool IsExecutableImage(const char* head, size_t size) {
  if (size >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
  return size >= 2 && head[0] == '#' && head[1] == '!';
}

mode_t NewFileMode(const char* head, size_t size) {
  return (IsExecutableImage(head, size) ? 0777 : 0666) & ~CurrentUmask();
}

mode_t NewFileModeOf(int fd) {
  char head[4];
  ssize_t got = pread(fd, head, sizeof head, 0);
  return NewFileMode(head, got > 0 ? static_cast<size_t>(got) : 0);
}

TReplacementFile::TReplacementFile(const std::string& target) : target_(ResolveLinks(target)) {
  const std::string pattern =
      ExtractFilePath(target_) + "." + ExtractFileName(target_) + kTemporaryInfix + std::string(kUniqueLength, 'X');
  // The lock is taken after the file exists, so a cleaner may remove the file in between; such
  // a file is found unlinked and made again.
  for (;;) {
    temporary_ = pattern;
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      if (OpenInPlace(error)) return;
      RaiseLastOSError(error, target_);
    }
    struct stat own {};
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &own) == 0 && own.st_nlink > 0) break;
    close(fd_);
    fd_ = -1;
  }
  struct stat existing {};
  newTarget_ = stat(target_.c_str(), &existing) != 0;
  mode_ = newTarget_ ? (0666 & ~CurrentUmask()) : (existing.st_mode & 07777);
  fchmod(fd_, mode_);
}

bool TReplacementFile::OpenInPlace(int createError) {
  if (createError != EACCES && createError != EPERM && createError != EROFS) return false;
  const int fd = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  if (ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    RaiseLastOSError(error, target_);
  }
  fd_ = fd;
  inPlace_ = true;
  return true;
}

TReplacementFile::~TReplacementFile() {
  if (!committed_ && !inPlace_) unlink(temporary_.c_str());
  if (fd_ >= 0) close(fd_);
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
  if (inPlace_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) RaiseLastOSError(errno, target_);
    committed_ = true;
    return;
  }
  if (newTarget_) {
    const mode_t mode = NewFileModeOf(fd_);
    if (mode != mode_ && fchmod(fd_, mode) != 0) RaiseLastOSError(errno, target_);
  }
  // The lock lives with the open file, which the duplicate keeps open over the rename: no
  // cleaner takes the finished file for a stale one, and the close still reports write errors.
  const int keep = dup(fd_);
  const int fd = fd_;
  fd_ = keep;
  if (close(fd) != 0) RaiseLastOSError(errno, target_);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) RaiseLastOSError(errno, target_);
  committed_ = true;
  fd_ = -1;
  if (keep >= 0) close(keep);
}

void RemoveStaleReplacementFiles(const std::string& folder) {
  const std::string dirName = folder.empty() ? "." : folder;
  DIR* dir = opendir(dirName.c_str());
  if (dir == nullptr) return;
  const uid_t me = geteuid();
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsReplacementName(name)) continue;
    const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    // Held by a writer: the lock fails. Unlinked once the name is checked to be still this file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat now {};
      if (fstatat(dirfd(dir), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
          now.st_dev == st.st_dev)
        unlinkat(dirfd(dir), name.c_str(), 0);
    }
    close(fd);
  }
  closedir(dir);
}
