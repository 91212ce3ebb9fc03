#include "platform/base/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "platform/base/disk_sync.h"
#include "platform/base/exceptions.h"
#include "platform/base/paths.h"
#include "platform/base/private_dir.h"

namespace {

constexpr size_t kNameDigits = 16;
constexpr std::string_view kStagingPrefix = ".varnex-tmp:";
// Tries at a fresh name: a taken name, or a staging folder removed under us by another writer
// that found it empty, costs one.
constexpr int kAttempts = 100;

bool IsTemporaryName(const char* name) {
  size_t length = 0;
  for (; name[length] != '\0'; ++length) {
    const char c = name[length];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return length == kNameDigits;
}

std::string NewTemporaryName() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(now.tv_nsec) ^
            (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  char digits[kNameDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// After the lock is had: the file is still linked, and `name` in the folder still names it. A
// sweep may have removed the file between its creation and the lock, or the name may have been
// taken by another file since the file was opened.
bool StillNamedByIt(int dirFd, int fd, const char* name) {
  struct stat opened {
  }, named{};
  return fstat(fd, &opened) == 0 && opened.st_nlink > 0 && fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(opened, named);
}

// The staging folder `stagingName` in the folder `folderFd`, opened and checked; a refusal names
// the target first.
int OpenStagingFolder(int folderFd, const std::string& stagingName, const std::string& staging,
                      const std::string& target) {
  try {
    return OpenPrivateDirectoryAt(folderFd, stagingName, staging, "staging folder", false);
  } catch (const EOSError& error) {
    std::string message = target + ": " + error.Message();
    if (error.ErrorCode() == EINVAL) message += " (the file system does not allow ':' in a name)";
    throw EOSError(message, error.ErrorCode());
  }
}

std::string StagingFolderName() { return std::string(kStagingPrefix) + std::to_string(geteuid()); }

// The staging folders this process holds, with the number of holds of each.
struct THeldStagingFolders {
  std::mutex lock;
  std::map<std::string, int> holds;  // no heap block while empty

  // Built in static storage and never destroyed (destructors at exit still use it), so that a
  // library holding this layer leaves no block behind at its unload once its holds have ended.
  static THeldStagingFolders& Instance() {
    alignas(THeldStagingFolders) static unsigned char storage[sizeof(THeldStagingFolders)];
    static THeldStagingFolders* const held = new (storage) THeldStagingFolders;
    return *held;
  }
  bool Held(const std::string& staging) {
    std::lock_guard<std::mutex> guard(lock);
    return holds.count(staging) != 0;
  }
};

// Removes the staging folder when it is empty and no hold of this process keeps it.
void RemoveStagingFolderUnlessHeld(const std::string& staging) {
  // Another writer's file keeps it (ENOTEMPTY); a writer about to use it makes it again.
  if (!THeldStagingFolders::Instance().Held(staging)) rmdir(staging.c_str());
}

// The same for a staging folder in the folder `folderFd` holds.
void RemoveStagingFolderUnlessHeld(const std::string& staging, int folderFd, const std::string& stagingName) {
  if (!THeldStagingFolders::Instance().Held(staging)) unlinkat(folderFd, stagingName.c_str(), AT_REMOVEDIR);
}

// Opens a file of the staging folder for its lock, whatever its mode: one without owner-read
// (0200, 0000, as a killed writer of an older build left it) is given it for the open and has
// its mode back at once, so that a living writer's file keeps the mode it set.
int OpenForLock(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  struct stat info {};
  if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
    return -1;
  if (fchmodat(dirFd, name, (info.st_mode & 07777) | S_IRUSR, 0) != 0) return -1;
  const int opened = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now {};
  if (opened >= 0 && fstat(opened, &now) == 0 && SameFile(now, info)) fchmod(opened, info.st_mode & 07777);
  return opened;
}

}  // namespace

bool IsStagingFolderName(std::string_view name) {
  if (name.size() <= kStagingPrefix.size() || name.substr(0, kStagingPrefix.size()) != kStagingPrefix) return false;
  for (char c : name.substr(kStagingPrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string TemporaryStagingFolder(const std::string& folder) {
  return JoinPath(folder.empty() ? "." : folder, StagingFolderName());
}

TTemporaryFile::TTemporaryFile(const std::string& target, mode_t mode)
    : target_(target), targetName_(ExtractFileName(target)), staging_(TemporaryStagingFolder(ExtractFileDir(target))) {
  const std::string folder = ExtractFileDir(target);
  folderFd_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) RaiseLastOSError(errno, target_);
  Create(mode);
}

TTemporaryFile::TTemporaryFile(int folderFd, const std::string& target, mode_t mode)
    : target_(target), targetName_(ExtractFileName(target)), staging_(TemporaryStagingFolder(ExtractFileDir(target))) {
  folderFd_ = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (folderFd_ < 0) RaiseLastOSError(errno, target_);
  Create(mode);
}

void TTemporaryFile::Create(mode_t mode) {
  const std::string stagingName = StagingFolderName();
  for (int attempt = 0;; ++attempt) {
    int dirFd = -1;
    try {
      dirFd = OpenStagingFolder(folderFd_, stagingName, staging_, target_);
    } catch (const EOSError& error) {
      // Made or found, then removed by a writer that found it empty before it could be opened.
      if (error.ErrorCode() == ENOENT && attempt + 1 < kAttempts) continue;
      close(folderFd_);
      throw;
    }
    const std::string name = NewTemporaryName();
    // Created with `mode` so that the system applies the umask (asking for the umask would change
    // it for every thread a moment), then made private before anything is written.
    const int fd = openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
      const int error = errno;
      close(dirFd);
      if ((error == EEXIST || error == ENOENT) && attempt + 1 < kAttempts) continue;
      close(folderFd_);
      RaiseLastOSError(error, target_);
    }
    int lockError = 0;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      lockError = errno;
      break;
    }
    struct stat created {};
    if (lockError == 0 && (fstat(fd, &created) != 0 || fchmod(fd, 0600) != 0)) lockError = errno;
    if (lockError == 0 && StillNamedByIt(dirFd, fd, name.c_str())) {
      finalMode_ = created.st_mode & 07777;
      stagingFd_ = dirFd;
      fd_ = fd;
      name_ = name;
      path_ = JoinPath(staging_, name);
      return;
    }
    if (lockError != 0) unlinkat(dirFd, name.c_str(), 0);
    close(fd);
    close(dirFd);
    // Else a sweep took the new file in the moment before the lock: another name.
    if (lockError != 0 || attempt + 1 >= kAttempts) {
      close(folderFd_);
      RaiseLastOSError(lockError != 0 ? lockError : EEXIST, target_);
    }
  }
}

TTemporaryFile::~TTemporaryFile() {
  if (!renamed_) unlinkat(stagingFd_, name_.c_str(), 0);
  close(fd_);
  close(stagingFd_);
  RemoveStagingFolderUnlessHeld(staging_, folderFd_, StagingFolderName());
  close(folderFd_);
}

TStagingFolderHold::TStagingFolderHold(const std::string& folder) : staging_(TemporaryStagingFolder(folder)) {
  THeldStagingFolders& held = THeldStagingFolders::Instance();
  std::lock_guard<std::mutex> guard(held.lock);
  ++held.holds[staging_];
}

TStagingFolderHold::~TStagingFolderHold() {
  THeldStagingFolders& held = THeldStagingFolders::Instance();
  {
    std::lock_guard<std::mutex> guard(held.lock);
    const auto entry = held.holds.find(staging_);
    if (--entry->second > 0) return;
    held.holds.erase(entry);
  }
  RemoveStagingFolderUnlessHeld(staging_);
}

void TTemporaryFile::RenameOverTarget() {
  if (renamed_) RaiseLastOSError(EINVAL, target_);
  // Private up to here: a writer killed before this leaves nothing another user may read.
  if (fchmod(fd_, finalMode_) != 0) RaiseLastOSError(errno, target_);
  if (renameat(stagingFd_, name_.c_str(), folderFd_, targetName_.c_str()) != 0) RaiseLastOSError(errno, target_);
  renamed_ = true;
  path_ = target_;
}

void TTemporaryFile::RenameOverTargetDurably() {
  if (renamed_) RaiseLastOSError(EINVAL, target_);
  SyncFile(fd_, target_);
  RenameOverTarget();
  SyncFolder(folderFd_, ExtractFileDir(target_));
}

void RemoveStaleTemporaries(const std::string& folder) {
  const int folderFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return;
  RemoveStaleTemporaries(folderFd, folder);
  close(folderFd);
}

void RemoveStaleTemporaries(int folderFd, const std::string& folder) {
  try {
    const std::string stagingName = StagingFolderName();
    const int dirFd = openat(folderFd, stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    struct stat info {};
    DIR* dir = nullptr;
    if (fstat(dirFd, &info) != 0 || !IsPrivate(info) || (dir = fdopendir(dirFd)) == nullptr) {
      close(dirFd);
      return;
    }
    while (const dirent* entry = readdir(dir)) {
      if (!IsTemporaryName(entry->d_name)) continue;
      const int fd = OpenForLock(dirFd, entry->d_name);
      if (fd < 0) continue;
      struct stat opened {};
      if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
          flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamedByIt(dirFd, fd, entry->d_name))
        unlinkat(dirFd, entry->d_name, 0);
      close(fd);
    }
    closedir(dir);
    RemoveStagingFolderUnlessHeld(TemporaryStagingFolder(folder), folderFd, stagingName);
  } catch (...) {
    // Only a failed allocation can reach here; the sweep is a courtesy and gives up.
  }
}
