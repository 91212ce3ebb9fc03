#include "platform/base/private_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/exceptions.h"

namespace {

// The answers of the user and group databases, each read into a buffer that grows until it
// takes the entry.
template <typename Entry, typename Key, typename Lookup>
bool LookUp(Key key, Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(1024);
  for (;;) {
    Entry* found = nullptr;
    const int error = lookup(key, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return error == 0 && found != nullptr;
  }
}

// Whether the group `gid` holds the user `owner` and no one else.
bool GroupHoldsOnly(gid_t gid, uid_t owner) {
  passwd ownerEntry {};
  group groupEntry {};
  std::vector<char> ownerBuffer, groupBuffer;
  if (!LookUp(owner, ownerEntry, ownerBuffer, getpwuid_r) || !LookUp(gid, groupEntry, groupBuffer, getgrgid_r))
    return false;
  bool ownerIsMember = ownerEntry.pw_gid == gid;
  for (char** member = groupEntry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, ownerEntry.pw_name) != 0) return false;
    ownerIsMember = true;
  }
  if (!ownerIsMember) return false;
  // Users whose primary group it is are members the group database does not list. The walk
  // through the user database has one position per process: one walker at a time here.
  static std::mutex walk;
  std::lock_guard<std::mutex> guard(walk);
  setpwent();
  bool alone = true;
  while (const passwd* user = getpwent()) {
    if (user->pw_gid == gid && user->pw_uid != owner) {
      alone = false;
      break;
    }
  }
  endpwent();
  return alone;
}

}  // namespace

mode_t AccessOfOtherUsers(const struct stat& info) {
  const mode_t others = info.st_mode & 007;
  const mode_t group = info.st_mode & 070;
  if (group == 0 || GroupHoldsOnly(info.st_gid, info.st_uid)) return others;
  return group | others;
}

void CheckPrivateOwnerAndMode(const struct stat& info, const std::string& label, mode_t allowed) {
  if (info.st_uid != geteuid()) throw EOSError(label + ": owned by another user", EPERM);
  if ((AccessOfOtherUsers(info) & ~allowed) != 0) throw EOSError(label + ": open to other users", EPERM);
}

bool IsPrivate(const struct stat& info) { return info.st_uid == geteuid() && AccessOfOtherUsers(info) == 0; }

namespace {

void CheckPrivateDirectoryStatus(const struct stat& info, const std::string& label, bool groupMayRead) {
  if (S_ISLNK(info.st_mode)) throw EOSError(label + ": a symbolic link", ELOOP);
  if (!S_ISDIR(info.st_mode)) throw EOSError(label + ": not a directory", ENOTDIR);
  CheckPrivateOwnerAndMode(info, label, groupMayRead ? 0050 : 0);
}

std::string CreatedDirectory(std::string& dir, const std::string& role) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string label = role + " " + dir;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, label);
  return label;
}

}  // namespace

std::string CheckedPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead) {
  const std::string label = CreatedDirectory(dir, role);
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) RaiseLastOSError(errno, label);
  CheckPrivateDirectoryStatus(info, label, groupMayRead);
  return dir;
}

int OpenPrivateDirectoryAt(int parentFd, const std::string& name, const std::string& shownDir, const std::string& role,
                           bool groupMayRead) {
  const std::string label = role + " " + shownDir;
  if (mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, label);
  const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) {
    const int error = errno;
    // A link or a file under the name: said as the check of the name says it.
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      CheckPrivateDirectoryStatus(info, label, groupMayRead);
    RaiseLastOSError(error, label);
  }
  try {
    if (fstat(fd, &info) != 0) RaiseLastOSError(errno, label);
    CheckPrivateDirectoryStatus(info, label, groupMayRead);
  } catch (...) {
    close(fd);
    throw;
  }
  return fd;
}
