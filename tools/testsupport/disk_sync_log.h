#pragma once
// A stand-in for the system's disk sync (platform/base/disk_sync.h) that records every sync the
// code under test asks for while it lives: what the file synced held then, and what a watched
// file held then (the target of a replace: its old content before the rename, its new one after).
// A sync of a file can be made to fail with an errno, as a disk that reports an error would.

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/disk_sync.h"

struct TSyncSeen {
  TSyncTarget target;
  std::string name;
  std::string synced;   // a file's whole content at its sync; empty for a folder
  std::string watched;  // the watched file's content at the sync; "<missing>" when it is not there
};

class TDiskSyncLog : public TDiskSync {
 public:
  explicit TDiskSyncLog(std::string watchedFile = {});

  int Sync(int fd, TSyncTarget target, const std::string& name) override;

  std::vector<TSyncSeen> Seen() const;
  // The syncs in order, one line each: "file <name> holding <content synced>, watched <watched
  // content>" or "folder <name>, watched <watched content>".
  std::vector<std::string> Described() const;
  // From now on every sync of a file fails with `error` (0: none fails).
  void FailFileSyncsWith(int error);

 private:
  TDiskSyncOverride override_{*this};
  std::string watchedFile_;
  mutable std::mutex lock_;  // syncs may come from any thread
  std::vector<TSyncSeen> seen_;
  int failWith_ = 0;
};
