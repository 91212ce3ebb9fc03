/*
 * Makes temporary files beside a target, named target + ".tmp-" + ten lowercase hex digits, and
 * holds an exclusive flock on each for its whole life. A file is either renamed over the target or
 * unlinked by the destructor. RemoveStaleTemporaryFiles deletes files with such names whose lock
 * it can take without waiting, so only files whose holder has ended are removed. Both sides
 * compare the inode under the name with the inode opened, because a file can be removed or
 * replaced between the open and the lock.
 */
#include "compression/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <set>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"

namespace {

constexpr char kInfix[] = ".tmp-";
constexpr size_t kInfixLength = sizeof kInfix - 1;
constexpr size_t kDigits = 10;

// Example: "a.zip.tmp-00ff12ab34" qualifies. The "<=" demands at least one character before
// ".tmp-", and uppercase hex digits are rejected.
bool IsTemporaryName(const std::string& name) {
  if (name.size() <= kInfixLength + kDigits) return false;
  const size_t infix = name.size() - kDigits - kInfixLength;
  if (name.compare(infix, kInfixLength, kInfix) != 0) return false;
  for (size_t i = name.size() - kDigits; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Takes the lock, then makes sure that the name still names the file locked: a cleaner may have
// removed the file between its creation and the lock.
bool LockedUnderItsName(int fd, const std::string& path) {
  // Retries a lock interrupted by a signal; any other failure counts as not locked.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  struct stat opened {}, named {};
  // A link count of 0, or a different inode under the name, means a cleaner removed the file
  // before the lock was taken.
  return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target) {
  // O_EXCL with mode 0666 rather than mkstemp, so the renamed file gets the umask's permissions.
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = std::random_device{}();
  // Up to 100 names are tried. A taken name, or one lost to a cleaner, moves on to the next; any
  // other open error raises at once with the target's name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Mixes the seed, the pid in the high bits and the counter times an odd constant; only the low
    // 40 bits (ten hex digits) make it into the name.
    const uint64_t value = seed ^ (static_cast<uint64_t>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char digits[kDigits + 1];
    std::snprintf(digits, sizeof digits, "%010llx", static_cast<unsigned long long>(value & 0xFFFFFFFFFFull));
    const std::string name = target + kInfix + digits;
    // O_NOFOLLOW makes the open fail if a symbolic link sits under the name.
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      RaiseLastOSError(errno, target);
    }
    if (LockedUnderItsName(fd, name)) {
      path_ = name;
      lock_ = fd;
      return;
    }
    ::close(fd);
  }
  RaiseLastOSError(EEXIST, target);
}

// Unlinks before closing, so the name is gone before the lock is released; after RenameTo the path
// is empty and nothing is unlinked.
TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (lock_ >= 0) ::close(lock_);
}

// If the rename fails the path is kept, so the destructor still removes the temporary file.
void TemporaryFile::RenameTo(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) RaiseLastOSError(errno, target);
  path_.clear();
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  // An empty folder means the current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    const std::string path = folder.empty() ? name : JoinPath(folder, name);
    // O_NONBLOCK keeps a named pipe with a temporary-looking name from blocking the open; S_ISREG
    // then skips it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    // Skips files of other users, files whose holder still has its lock (LOCK_NB fails), and names
    // that now point to another inode.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::getuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

void RemoveStaleTemporaryFilesBeside(const std::vector<std::string>& paths) {
  // The set removes repeated folders, so each folder is scanned once.
  std::set<std::string> folders;
  for (const std::string& path : paths) folders.insert(ExtractFileDir(path));
  for (const std::string& folder : folders) RemoveStaleTemporaryFiles(folder);
}
