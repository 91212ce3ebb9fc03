#pragma once
// A new content for a file, written beside it under a temporary name and renamed over it only
// when it is complete, so that a failed write never leaves a damaged or half-written target.
// A target that is a symbolic link is replaced where the link points.
// Where the folder refuses the temporary file (EACCES, EPERM, EROFS) and the target is a regular
// file the caller may write, the target is rewritten in place instead: cut to length 0 at once
// and written; a failed write then leaves it incomplete, and the next update writes it again.
//
// The temporary file is "." + the target's name + ".new-" + six characters, held under an
// exclusive flock while it lives: a writer that was killed leaves one without a holder, which
// RemoveStaleReplacementFiles recognises.

#include <sys/types.h>

#include <cstddef>
#include <string>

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
  // Closes the temporary file and renames it over the target. The file keeps the mode of the
  // target it replaces; a target that did not exist when this object was made gets
  // NewFileMode of the content written. A target rewritten in place is closed.
  void Commit();

 private:
  // Opens the target for a rewrite in place when the temporary could not be made for
  // `createError`; false when it cannot be either.
  bool OpenInPlace(int createError);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool newTarget_ = false;
  mode_t mode_ = 0;
  bool committed_ = false;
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

// Removes from `folder` the temporary files of TReplacementFile that no living writer holds.
// Other files, and temporaries of writers still at work, are never touched. Never throws.
void RemoveStaleReplacementFiles(const std::string& folder);
