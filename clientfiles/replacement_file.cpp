#include "clientfiles/replacement_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/disk_sync.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"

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
  struct stat existing {};
  newTarget_ = stat(target_.c_str(), &existing) != 0;
  mode_ = newTarget_ ? (0666 & ~CurrentUmask()) : (existing.st_mode & 07777);
  try {
    temporary_ = std::make_unique<TTemporaryFile>(target_);
  } catch (const EOSError& error) {
    if (OpenInPlace(error.ErrorCode())) return;
    throw;
  }
  fd_ = temporary_->Handle();
  temporary_->SetFinalMode(mode_);
}

bool TReplacementFile::OpenInPlace(int createError) {
  if (createError != EACCES && createError != EPERM && createError != EROFS) return false;
  // Only when the folder refused the staging folder; a staging folder found there and refused
  // (another user's, open to others) is an error to report.
  struct stat staging {};
  if (lstat(TemporaryStagingFolder(ExtractFileDir(target_)).c_str(), &staging) == 0 || errno != ENOENT) return false;
  const int fd = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // No file to rewrite: the folder's refusal is the reason. Otherwise the rewrite is the step
    // that failed (a running program: ETXTBSY).
    if (errno == ENOENT) return false;
    RaiseLastOSError(errno, target_);
  }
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
  if (inPlace_ && fd_ >= 0) close(fd_);
}

void TReplacementFile::Write(const void* data, size_t size) { WriteAll(fd_, data, size, target_); }

void TReplacementFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (inPlace_) {
    TFileDescriptor rewritten(fd);
    SyncFile(rewritten.get(), target_);
    if (close(rewritten.release()) != 0) RaiseLastOSError(errno, target_);
    return;
  }
  if (newTarget_) temporary_->SetFinalMode(NewFileModeOf(fd));
  // A close reports what a write left unsaid (on network file systems); the temporary itself
  // stays open and locked until it is renamed, so no sweep takes it for a stale one.
  const int probe = dup(fd);
  if (probe < 0 || close(probe) != 0) RaiseLastOSError(errno, target_);
  temporary_->RenameOverTargetDurably();
  temporary_.reset();
}
