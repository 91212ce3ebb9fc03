/*
 * ReadWholeFile opens the file, checks it through fstat and reads it in 64 KiB chunks under the
 * bound. WriteAll loops until every byte is written. ReplaceFile leaves the temporary file, the
 * final mode and the syncing to TTemporaryFile and writes the content through WriteAll.
 */
#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"
#include "platform/base/private_dir.h"
#include "platform/base/temporary_file.h"

TFileDescriptor::~TFileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// The self-check stops a self-move from closing the descriptor it is about to keep.
TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

[[noreturn]] void RaiseTooLarge(const std::string& fileName, uint64_t size, uint64_t maxBytes) {
  throw EFileTooLarge(fileName + ": larger than " + std::to_string(maxBytes) + " bytes", size);
}

}  // namespace

bool ReadWholeFile(const std::string& fileName, std::string& bytes, uint64_t maxBytes, TWholeFileRules rules) {
  // O_NONBLOCK: opening a named pipe would wait for a writer. It changes nothing for a file.
  const int noFollow = rules.Links == TWholeFileRules::Refuse ? O_NOFOLLOW : 0;
  TFileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    // Under O_NOFOLLOW, ELOOP is reported as a link rather than as the system text; a dangling
    // link gets the same error because open meets the link before any target.
    if (errno == ELOOP && noFollow) throw EOSError(fileName + ": a symbolic link", ELOOP);
    RaiseLastOSError(errno, fileName);
  }
  struct stat info {};
  // The checks run on the opened descriptor rather than the name, so they judge the very file that
  // is then read.
  if (::fstat(fd.get(), &info) != 0) RaiseLastOSError(errno, fileName);
  if (!S_ISREG(info.st_mode)) throw EOSError(fileName + ": not a regular file", EINVAL);
  if (rules.Private) CheckPrivateOwnerAndMode(info, fileName);
  const auto size = static_cast<uint64_t>(info.st_size);
  // The size from fstat is only a first check; a file that reports 0, as /proc files do, is caught
  // by the bound inside the loop.
  if (size > maxBytes) RaiseTooLarge(fileName, size, maxBytes);
  bytes.clear();
  bytes.reserve(static_cast<size_t>(size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, fileName);
    }
    if (n == 0) return true;
    // Written as a subtraction so it cannot overflow, since bytes.size() never exceeds maxBytes.
    // With a bound of 64, 60 bytes held and a read of 10, 10 > 4 raises with size 70.
    if (static_cast<uint64_t>(n) > maxBytes - bytes.size()) RaiseTooLarge(fileName, bytes.size() + n, maxBytes);
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string ReadWholeFile(const std::string& fileName, uint64_t maxBytes, TWholeFileRules rules) {
  std::string bytes;
  if (!ReadWholeFile(fileName, bytes, maxBytes, rules)) RaiseLastOSError(ENOENT, fileName);
  return bytes;
}

void WriteAll(int fd, const void* data, size_t size, const std::string& fileNameForErrors) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, next, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, fileNameForErrors);
    }
    next += n;
    size -= static_cast<size_t>(n);
  }
}

void ReplaceFile(const std::string& fileName, const std::string& bytes, mode_t mode) {
  TTemporaryFile file(fileName, mode);
  file.SetFinalMode(mode);  // exactly, whatever the umask
  WriteAll(file.Handle(), bytes, fileName);
  file.RenameOverTargetDurably();
}
