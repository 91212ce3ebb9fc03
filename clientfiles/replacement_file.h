#pragma once
// A new content for a file, written as a temporary file beside it (TTemporaryFile, in the
// staging folder of the target's folder) and renamed over it only when it is complete, so that
// a failed write never leaves a damaged or half-written target. A target that is a symbolic link
// is replaced where the link points.
// Where the folder refuses the staging folder (EACCES, EPERM, EROFS) and the target is a regular
// file the caller may write, the target is rewritten in place instead: cut to length 0 at once
// and written; a failed write then leaves it incomplete, and the next update writes it again.
// What killed writers left is removed by RemoveStaleTemporaries of the folder.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

class TTemporaryFile;

class TReplacementFile {
 public:
  // Creates the temporary file in the target's folder, or opens the target to rewrite it in
  // place (see above). Failure raises EOSError naming the target.
  explicit TReplacementFile(const std::string& target);
  // Removes the temporary file unless Commit succeeded; never throws.
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  int Handle() const { return fd_; }
  const std::string& Target() const { return target_; }
  void Write(const void* data, size_t size);
  // Renames the temporary file over the target, synced to the disk before and after the rename
  // (RenameOverTargetDurably). The file keeps the mode of the target it replaces; a target that
  // did not exist when this object was made gets NewFileMode of the content written. A target
  // rewritten in place is synced and closed.
  void Commit();

 private:
  // Opens the target for a rewrite in place when the temporary could not be made for
  // `createError`; false when no rewrite in place applies, EOSError naming the target when the
  // target cannot be opened for it.
  bool OpenInPlace(int createError);

  std::string target_;
  std::unique_ptr<TTemporaryFile> temporary_;
  int fd_ = -1;  // the temporary's, or the target's when rewritten in place
  bool newTarget_ = false;
  mode_t mode_ = 0;
  bool inPlace_ = false;
};

// True when a file beginning with these bytes is a program the system can run: an ELF header,
// or an interpreter line ("#!").
bool IsExecutableImage(const char* head, size_t size);
// The mode of a file the system creates: 0777 less the umask for an executable image (the head
// of its content), else 0666 less the umask.
mode_t NewFileMode(const char* head, size_t size);
// The same for the content of an open file, read from its start.
mode_t NewFileModeOf(int fd);
