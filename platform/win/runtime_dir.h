#pragma once
// The per-user runtime folder that holds the message sockets, the registered-message table, the
// handle counter and the mutex lock files.
//
// Setting VARNEX_RUNTIME_DIR names it; without it the folder is $XDG_RUNTIME_DIR/varnex, or
// /tmp/varnex-<uid> when XDG_RUNTIME_DIR is not set. The folder is created with mode 0700 when
// missing; an existing one must be a real directory (not a symbolic link) owned by the user with
// no access for group or others, otherwise it is refused, so that no other user can reach or
// plant anything in it (CheckedPrivateDirectory).

#include <chrono>
#include <string>

// The checked folder, without a trailing slash. Raises EOSError when it cannot be created or is
// refused.
std::string RuntimeDirectory();


// Encodes any text as a file-name part that cannot steer a path: lower-case hex of its bytes.
std::string HexFileNamePart(const std::string& text);

// The folder's lock, held while the object lives: an exclusive flock of its "handles" file (the
// window-handle counter, which the lock's holder may read and write through Descriptor()).
// Drawing a handle, binding a queue socket and removing what dead processes left all hold it, so
// a sweep never removes the socket a new process with a reused id has just bound. Raises EOSError
// naming the file when it cannot be opened or locked, or when another process keeps the lock past
// `timeout` (LockFileWithin).
class TRuntimeFolderLock {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};
  explicit TRuntimeFolderLock(const std::string& directory, std::chrono::milliseconds timeout = kTimeout);
  ~TRuntimeFolderLock();
  TRuntimeFolderLock(const TRuntimeFolderLock&) = delete;
  TRuntimeFolderLock& operator=(const TRuntimeFolderLock&) = delete;
  int Descriptor() const { return fd_; }

 private:
  int fd_;
};
