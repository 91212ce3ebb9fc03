#pragma once
// The one place the programs ask the system to put a file or a folder on the disk (fsync), so
// that a file replaced through a rename holds its old or its new content after a power cut, never
// an empty or half-written one: the new content is synced before the rename, and the folder
// after it. A test replaces the system's sync through TDiskSyncOverride to count the syncs, see
// what the disk was asked to keep at each, or make one fail.

#include <string>

enum class TSyncTarget { File, Folder };

class TDiskSync {
 public:
  virtual ~TDiskSync() = default;
  // Puts what `fd` holds on the disk: a file's data and size, or a folder's entries. Answers 0,
  // or the errno of the failure.
  virtual int Sync(int fd, TSyncTarget target, const std::string& name) = 0;
};

// Syncs the file `fd` holds; EOSError naming `fileName` when the system cannot.
void SyncFile(int fd, const std::string& fileName);
// Syncs the folder `folderFd` holds, named `folder`, after a rename into it. The rename has
// happened by then and cannot be taken back, so a failure is not raised: the system writes the
// folder out later on its own.
void SyncFolder(int folderFd, const std::string& folder);

// Puts `replacement` in the place of the system's sync while it lives (one at a time, set before
// the work it watches starts).
class TDiskSyncOverride {
 public:
  explicit TDiskSyncOverride(TDiskSync& replacement);
  ~TDiskSyncOverride();
  TDiskSyncOverride(const TDiskSyncOverride&) = delete;
  TDiskSyncOverride& operator=(const TDiskSyncOverride&) = delete;

 private:
  TDiskSync* previous_;
};
