#pragma once
// The one way the programs write a file that replaces another, and the one clean-up of what a
// killed writer leaves.
//
// A new file is written in the staging folder beside its target and renamed over the target when
// it is complete. The staging folder is a folder of our own in the target's folder,
// ".varnex-tmp:<uid>": a name no stored client file can take (it holds a ':'), one per user id,
// created 0700 on demand, held to the rules of every private folder (no link, the user's own,
// closed to others), and removed again when it is empty. Its files are named by 16 lowercase hex
// digits. While a TTemporaryFile lives its file is held under an exclusive flock, which the
// system drops when the process ends however it ends: so a sweep never removes a file a living
// writer holds, and removes what a killed one left.
//
// On a file system that refuses ':' in names (vfat, exfat) the staging folder cannot be made:
// the writer fails with EOSError naming the target and the folder, and nothing is written there.

#include <sys/types.h>

#include <string>
#include <string_view>

class TTemporaryFile {
 public:
  // Creates the file, empty, O_CREAT|O_EXCL|O_NOFOLLOW and private (0600) while it is written; it
  // takes `mode` less the umask just before the rename. Raises EOSError naming `target` (never the
  // temporary's path); a staging folder that breaks the private-folder rules is named as well.
  explicit TTemporaryFile(const std::string& target, mode_t mode = 0666);
  // The same in the folder `folderFd` holds (the caller's, left open): the staging folder is made
  // there and the file renamed there, whatever the folder's name names by then. `target` names
  // the file in messages; its file-name part is the name in the folder.
  TTemporaryFile(int folderFd, const std::string& target, mode_t mode = 0666);
  // Removes the file unless it was renamed, then the staging folder when it is empty. Never throws.
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Read and write; stays open (and locked) until destruction, also after the rename.
  int Handle() const { return fd_; }
  // The temporary's current path: the target's once renamed.
  const std::string& Path() const { return path_; }
  const std::string& Target() const { return target_; }
  // The mode the file takes at the rename, exactly (no umask applied).
  void SetFinalMode(mode_t mode) { finalMode_ = mode & 07777; }
  // Gives the file its final mode and renames it over the target (once); raises EOSError naming
  // the target. Nothing is synced to the disk: for a file whose loss is repaired by running again.
  void RenameOverTarget();
  // The same with the content synced to the disk before the rename (a failure leaves the target
  // as it was) and the target's folder after it (SyncFile, SyncFolder), so that after a power
  // cut the target holds its old or its new content.
  void RenameOverTargetDurably();

 private:
  void Create(mode_t mode);

  std::string target_;
  std::string targetName_;  // in the folder folderFd_ holds
  std::string staging_;
  std::string name_;
  std::string path_;
  int folderFd_ = -1;
  int stagingFd_ = -1;
  int fd_ = -1;
  mode_t finalMode_ = 0600;
  bool renamed_ = false;
};

// Keeps the staging folder beside the files of `folder` while it lives: a temporary that goes
// leaves the folder in place, so a writer of many files makes it once instead of once a file
// (making and removing a folder costs a journal commit each: 1.4 ms against 0.08 ms for writing
// and renaming a small file on ext4 here). The folder is not made by the hold, only by the first
// temporary; when the last hold of the process on it goes, it is removed if it is empty. Holds
// nest and may be taken from any thread; `folder` is spelled as the targets' folder is
// (ExtractFileDir of a target), or the hold has no effect.
class TStagingFolderHold {
 public:
  explicit TStagingFolderHold(const std::string& folder);
  ~TStagingFolderHold();
  TStagingFolderHold(const TStagingFolderHold&) = delete;
  TStagingFolderHold& operator=(const TStagingFolderHold&) = delete;

 private:
  std::string staging_;
};

// Removes from the staging folder beside the files of `folder` what killed writers of ours
// left: regular files of our naming owned by this user, whatever their mode, that no living
// writer holds (lock, then check again that the name still names the locked file). Nothing outside the staging folder
// is ever looked at or touched, nor a staging folder that breaks the private-folder rules.
// Never throws. Then removes the staging folder if it is empty and not held.
void RemoveStaleTemporaries(const std::string& folder);
// The same in the folder `folderFd` holds (the caller's, left open), whatever its name names by
// then; `folder` is that folder as the targets' folder is spelled (for the holds).
void RemoveStaleTemporaries(int folderFd, const std::string& folder);

// Whether a file name (one part of a path) is that of a staging folder, any user's: such a name
// is no user's file, and nothing from outside (an archive entry) may be written under it.
bool IsStagingFolderName(std::string_view name);

// The staging folder beside the files of `folder` ("" is the current folder).
std::string TemporaryStagingFolder(const std::string& folder);
