#pragma once
// Whole files over the system calls: an owned descriptor, reading and writing whole contents, and
// replacing a file so that an interrupted write never leaves a damaged one. Errors raise EOSError
// naming the file (RaiseLastOSError).

#include <sys/types.h>

#include <string>

// Owns a file descriptor and closes it when it goes; a negative number owns nothing. Close errors
// are ignored here: a caller whose writes must reach the disk closes through release().
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
  ~TFileDescriptor();
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The whole contents of a file; false when it does not exist, EOSError for any other failure.
// What is not a regular file (a named pipe, a folder, a device) is refused without waiting.
bool ReadWholeFile(const std::string& fileName, std::string& bytes);
// The whole contents of a file; EOSError when it cannot be opened or read.
std::string ReadWholeFile(const std::string& fileName);

// Writes all of `bytes` to the descriptor, retrying interrupted and short writes.
void WriteAll(int fd, const std::string& bytes, const std::string& fileNameForErrors);

// Writes `bytes` to a new temporary file (TTemporaryFile) beside `fileName` with exactly the given
// mode, flushes it to the disk and renames it over the target; on failure the temporary file is
// removed and the target is left as it was. Errors name `fileName`.
void ReplaceFile(const std::string& fileName, const std::string& bytes, mode_t mode);
