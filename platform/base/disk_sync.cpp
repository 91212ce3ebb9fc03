/*
 * Sends the syncs of SyncFile and SyncFolder to a test replacement when one is set, and otherwise
 * to fsync, which is retried while a signal interrupts it.
 */
#include "platform/base/disk_sync.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/base/exceptions.h"

namespace {

// The test's replacement, or null for the system's own sync.
std::atomic<TDiskSync*> replacementSync{nullptr};

int SyncThrough(int fd, TSyncTarget target, const std::string& name) {
  if (TDiskSync* replacement = replacementSync.load(std::memory_order_acquire))
    return replacement->Sync(fd, target, name);
  // EINTR means fsync gave no answer yet, so it is called again; any other errno is handed back.
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

void SyncFile(int fd, const std::string& fileName) {
  if (const int error = SyncThrough(fd, TSyncTarget::File, fileName)) RaiseLastOSError(error, fileName);
}

void SyncFolder(int folderFd, const std::string& folder) { SyncThrough(folderFd, TSyncTarget::Folder, folder); }

// Keeping the earlier replacement lets nested overrides put it back when they end.
TDiskSyncOverride::TDiskSyncOverride(TDiskSync& replacement)
    : previous_(replacementSync.exchange(&replacement, std::memory_order_acq_rel)) {}

TDiskSyncOverride::~TDiskSyncOverride() { replacementSync.store(previous_, std::memory_order_release); }
