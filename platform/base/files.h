#pragma once
// Whole files over the system calls: an owned descriptor, reading and writing whole contents, and
// replacing a file so that an interrupted write never leaves a damaged one. Errors raise EOSError
// naming the file (RaiseLastOSError).

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/base/exceptions.h"

// Owns a file descriptor and closes it when it goes; a negative number owns nothing. Close errors
// are ignored here: a caller whose writes must reach the disk closes through release().
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
  ~TFileDescriptor();
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.release()) {}
  // Closes the descriptor held so far, then holds `other`'s.
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;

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

// A file larger than its reader's bound; Size() is the size it was found to have.
class EFileTooLarge : public EOSError {
 public:
  EFileTooLarge(std::string message, uint64_t size) : EOSError(std::move(message), EFBIG), size_(size) {}
  uint64_t Size() const noexcept { return size_; }

 private:
  uint64_t size_;
};

// What a whole-file read asks of the file beyond its being a regular file within the bound.
struct TWholeFileRules {
  // Whether a symbolic link under the name is taken for the file it points at. A file the user
  // names (a hive, a script, a program file) may be a link of his; a file a program keeps for
  // itself (a log beside the program) is refused when it is one, so that a link planted there
  // never has another file's content copied out.
  enum TLinks { Follow, Refuse } Links = Follow;
  // The file must be private, as one that may hold a secret or steers the program: the user's
  // own and closed to the group and others (mode 0600 or less; CheckPrivateOwnerAndMode).
  bool Private = false;
};

// The whole contents of a file of at most `maxBytes` bytes; false when it does not exist,
// EOSError for any other failure. What is not a regular file (a named pipe, a folder, a device)
// is refused without waiting, "<file>: not a regular file"; so are a symbolic link where the
// rules refuse links, "<file>: a symbolic link" (ELOOP), and a file that is not private where
// they ask for it. The rules are checked on the file opened, before anything is read. A larger
// file raises EFileTooLarge "<file>: larger than <max> bytes", by its size before anything is
// read, or as soon as it has grown past the bound.
bool ReadWholeFile(const std::string& fileName, std::string& bytes, uint64_t maxBytes, TWholeFileRules rules = {});
// The same; a missing file is an EOSError too.
std::string ReadWholeFile(const std::string& fileName, uint64_t maxBytes, TWholeFileRules rules = {});

// Writes all `size` bytes to the descriptor, retrying interrupted and short writes; EOSError
// naming `fileNameForErrors`. The one write loop of the programs.
void WriteAll(int fd, const void* data, size_t size, const std::string& fileNameForErrors);
inline void WriteAll(int fd, const std::string& bytes, const std::string& fileNameForErrors) {
  WriteAll(fd, bytes.data(), bytes.size(), fileNameForErrors);
}

// Writes `bytes` to a new temporary file (TTemporaryFile) beside `fileName` with exactly the given
// mode and renames it over the target, synced to the disk before and after the rename
// (RenameOverTargetDurably); on failure the temporary file is removed and the target is left as
// it was. Errors name `fileName`.
void ReplaceFile(const std::string& fileName, const std::string& bytes, mode_t mode);
