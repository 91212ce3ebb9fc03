#pragma once
// A new content for a file, written beside it under a temporary name and renamed over it only
// when it is complete, so that a failed write never leaves a damaged or half-written target.
// A target that is a symbolic link is replaced where the link points.

#include <string>

class TReplacementFile {
 public:
  // Creates the temporary file in the target's folder, with the mode of an existing target
  // (else 0666 less the umask). Failure raises EOSError naming the target.
  explicit TReplacementFile(const std::string& target);
  // Removes the temporary file unless Commit succeeded; never throws.
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  int Handle() const { return fd_; }
  const std::string& Target() const { return target_; }
  void Write(const void* data, size_t size);
  // Closes the temporary file and renames it over the target.
  void Commit();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
};
