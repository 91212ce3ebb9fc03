/*
 * TStream builds Size, ReadBuffer and WriteBuffer on four virtual primitives: Read, Write, Seek
 * and SetSize. TMemoryStream implements them over a std::string with its own position, and
 * TFileStream over a POSIX descriptor whose position is the kernel's. Size seeks to the end and
 * back, so every stream must be seekable. Short transfers and invalid memory seeks raise
 * EStreamError; failed system calls raise EOSError through RaiseLastOSError.
 */
#include "platform/base/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/format.h"

int64_t TStream::Size() {
  const int64_t position = Position();
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  // Puts the position back, so Size leaves it where the caller had it.
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t got = Read(bytes + done, count - done);
    // A Read answering 0 means the end, so a short stream raises here instead of looping forever.
    if (got == 0) throw EStreamError("Stream read error");
    done += got;
  }
}

void TStream::WriteBuffer(const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t put = Write(bytes + done, count - done);
    if (put == 0) throw EStreamError("Stream write error");
    done += put;
  }
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= data_.size()) return 0;
  const size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing after a seek beyond the end zero-fills the gap: position 10 in 5 bytes, writing 2,
  // gives 12 bytes with 5 to 9 zero.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = static_cast<int64_t>(position_);
  if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  // A target beyond the end is allowed; Read then answers 0 until something is written.
  if (target < 0) throw EStreamError("Stream seek before the start");
  position_ = static_cast<size_t>(target);
  return target;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Negative stream size");
  data_.resize(static_cast<size_t>(size));
  // Keeps the position within the data after a cut.
  position_ = std::min(position_, data_.size());
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : fileName_(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    // The 0666 passed to open below is further reduced by the process umask for a created file.
    case Mode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::fmOpenRead: flags |= O_RDONLY; break;
    case Mode::fmOpenReadWrite: flags |= O_RDWR; break;
  }
  fd_ = ::open(fileName.c_str(), flags, 0666);
  if (fd_ < 0) RaiseLastOSError(errno, Format("Soubor \"%s\" nelze otevřít", fileName));
}

std::unique_ptr<TFileStream> TFileStream::OpenRegularFile(const std::string& fileName) {
  // O_NONBLOCK keeps open from waiting on a pipe that has no writer, so a non-regular name is
  // refused instead of hanging.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) RaiseLastOSError(errno, Format("Soubor \"%s\" nelze otevřít", fileName));
  // The stream owns the descriptor before fstat, so a raise or the null answer closes it through
  // the destructor.
  auto stream = std::make_unique<TFileStream>(fd, fileName);
  struct stat st {};
  if (::fstat(fd, &st) != 0) RaiseLastOSError(errno, fileName);
  if (!S_ISREG(st.st_mode)) return nullptr;
  return stream;
}

std::unique_ptr<TFileStream> TFileStream::Duplicate(int fd, const std::string& fileName) {
  // The duplicate is the lowest free descriptor with close-on-exec set at once, and it shares the
  // original's file offset.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) RaiseLastOSError(errno, fileName);
  return std::make_unique<TFileStream>(copy, fileName);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  for (;;) {
    // A read interrupted by a signal is retried; 0 means the end of the file.
    const ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseLastOSError(errno, fileName_);
  }
}

size_t TFileStream::Write(const void* buffer, size_t count) {
  WriteAll(fd_, buffer, count, fileName_);
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  // lseek allows a position beyond the end; a later write there leaves a hole.
  const off_t position = ::lseek(fd_, offset, whence);
  if (position < 0) RaiseLastOSError(errno, fileName_);
  return position;
}

void TFileStream::SetSize(int64_t size) {
  // ftruncate does not move the file offset.
  if (::ftruncate(fd_, size) != 0) RaiseLastOSError(errno, fileName_);
}
