#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"

TFileDescriptor::~TFileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadWholeFile(const std::string& fileName, std::string& bytes) {
  TFileDescriptor fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    RaiseLastOSError(errno, fileName);
  }
  bytes.clear();
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, fileName);
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string ReadWholeFile(const std::string& fileName) {
  std::string bytes;
  if (!ReadWholeFile(fileName, bytes)) RaiseLastOSError(ENOENT, fileName);
  return bytes;
}

void WriteAll(int fd, const std::string& bytes, const std::string& fileNameForErrors) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, fileNameForErrors);
    }
    done += static_cast<size_t>(n);
  }
}

void ReplaceFile(const std::string& fileName, const std::string& bytes, mode_t mode) {
  std::string tempName = fileName + ".XXXXXX";
  TFileDescriptor fd(::mkstemp(tempName.data()));
  if (!fd.valid()) RaiseLastOSError(errno, tempName);
  try {
    if (::fchmod(fd.get(), mode) != 0) RaiseLastOSError(errno, tempName);
    WriteAll(fd.get(), bytes, tempName);
    if (::fsync(fd.get()) != 0) RaiseLastOSError(errno, tempName);
    if (::close(fd.release()) != 0) RaiseLastOSError(errno, tempName);
    if (::rename(tempName.c_str(), fileName.c_str()) != 0) RaiseLastOSError(errno, fileName);
  } catch (...) {
    ::unlink(tempName.c_str());
    throw;
  }
  // The rename itself reaches the disk with the folder.
  TFileDescriptor dir(::open(ExtractFileDir(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}
