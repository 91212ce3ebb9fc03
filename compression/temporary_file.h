#pragma once
// A file written under a temporary name beside its target, "<target>.tmp-<10 hex digits>":
// removed when the scope ends unless it was renamed over its target first, so a failed write
// never leaves a half file behind.
//
// While the object lives it holds an exclusive flock on the file, which the system drops when
// the process ends however it ends. So a temporary file whose lock can be taken belongs to no
// living writer: RemoveStaleTemporaryFiles clears what killed writers left, and never a file
// another process is still writing.

#include <string>
#include <vector>

class TemporaryFile {
 public:
  // Creates the file, empty, with the umask's permissions. Raises EOSError naming the target.
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  // The file, open for reading and writing while the object lives.
  int handle() const { return lock_; }
  // Renames the file over `target`; raises EOSError naming the target.
  void RenameTo(const std::string& target);

 private:
  std::string path_;
  int lock_ = -1;
};

// Removes, in `folder`, the temporary files of TemporaryFile's naming pattern that no living
// writer holds. Other files, folders and links are never touched; failures are passed over.
void RemoveStaleTemporaryFiles(const std::string& folder);

// RemoveStaleTemporaryFiles in the folder of each path, each folder once.
void RemoveStaleTemporaryFilesBeside(const std::vector<std::string>& paths);
