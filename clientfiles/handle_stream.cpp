/*
 * Implements the TStream operations on a POSIX descriptor. Read and Write loop until the whole
 * count is moved, and retry any call that a signal cuts short (EINTR). Failures go to
 * RaiseLastOSError with the stream's file name.
 */
#include "clientfiles/handle_stream.h"

#include <unistd.h>

#include <cerrno>

size_t THandleStream::Read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(fd_, p + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, fileName_);
    }
    // End of file: Read returns fewer bytes than asked for, and 0 when the stream is already at
    // the end.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t THandleStream::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t written = write(fd_, p + done, count - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, fileName_);
    }
    done += static_cast<size_t>(written);
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Any origin other than soBeginning or soCurrent is taken as SEEK_END.
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t position = lseek(fd_, offset, whence);
  if (position < 0) RaiseLastOSError(errno, fileName_);
  return position;
}

void THandleStream::SetSize(int64_t size) {
  if (ftruncate(fd_, size) != 0) RaiseLastOSError(errno, fileName_);
}
