/*
 * Records each sync the code under test asks for, together with the content of the synced file and
 * of a watched file at that moment. It then performs the real fsync, or fails file syncs on
 * request. A mutex guards the record and the failure setting, because syncs may come from any
 * thread.
 */
#include "tools/testsupport/disk_sync_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <cerrno>
#include <filesystem>

#include "tools/testsupport/temp_dir.h"

namespace {

// Read through a descriptor of its own: the writer's may be open for writing only.
std::string ContentOf(int fd) {
  // The /proc link reaches the file the descriptor refers to even after a rename. stat follows the
  // link, and anything but a regular file reads as "<unreadable>".
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "<unreadable>";
  return ReadFileBytes(path);
}

}  // namespace

TDiskSyncLog::TDiskSyncLog(std::string watchedFile) : watchedFile_(std::move(watchedFile)) {}

int TDiskSyncLog::Sync(int fd, TSyncTarget target, const std::string& name) {
  // Both contents are read before the lock is taken.
  TSyncSeen seen{target, name, target == TSyncTarget::File ? ContentOf(fd) : std::string(), {}};
  if (!watchedFile_.empty())
    seen.watched = std::filesystem::exists(watchedFile_) ? ReadFileBytes(watchedFile_) : "<missing>";
  std::lock_guard<std::mutex> guard(lock_);
  seen_.push_back(std::move(seen));
  // The sync is recorded before it is failed, so a failed sync still appears in Seen. Folder syncs
  // always reach fsync.
  if (target == TSyncTarget::File && failWith_ != 0) return failWith_;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Answers a copy taken under the lock.
std::vector<TSyncSeen> TDiskSyncLog::Seen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return seen_;
}

void TDiskSyncLog::FailFileSyncsWith(int error) {
  std::lock_guard<std::mutex> guard(lock_);
  failWith_ = error;
}

std::vector<std::string> TDiskSyncLog::Described() const {
  std::vector<std::string> lines;
  for (const TSyncSeen& seen : Seen())
    lines.push_back(seen.target == TSyncTarget::File ? "file " + seen.name + " holding " + seen.synced + ", watched " + seen.watched
                                                     : "folder " + seen.name + ", watched " + seen.watched);
  return lines;
}
