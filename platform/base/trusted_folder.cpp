#include "platform/base/trusted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/private_dir.h"

namespace {

// As many links as the system follows in one path before it answers ELOOP.
constexpr int kMaxLinks = 40;

// One name still to be opened; `fromLink` when a link's target brought it.
struct TPart {
  std::string name;
  bool fromLink;
};

std::deque<TPart> PartsOf(const std::vector<std::string>& names, bool fromLink) {
  std::deque<TPart> parts;
  for (const std::string& name : names) parts.push_back({name, fromLink});
  return parts;
}

// The names of a link's target; "." and empty names dropped, ".." kept for the system to resolve.
std::vector<std::string> LinkTargetNames(const std::string& target) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    std::string name = target.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

class TTrustedWalk {
 public:
  TTrustedWalk(std::string dir, const std::string& role, TMissingFolder missing)
      : dir_(std::move(dir)), label_(role + " " + dir_), missing_(missing) {}

  [[noreturn]] void Refuse(const std::string& folder, const std::string& reason, int code) const {
    const std::string message = folder == dir_ ? label_ + ": " + reason : label_ + ": " + folder + ": " + reason;
    throw EUntrustedFolder(message, code, folder);
  }

  // Only root and this user may change what the folder holds: it is theirs, and no other user
  // may write to it (AccessOfOtherUsers), unless it is sticky and on the way only.
  void Check(const struct stat& info, const std::string& folder, bool last) const {
    if (!S_ISDIR(info.st_mode)) Refuse(folder, "not a directory", ENOTDIR);
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) Refuse(folder, "owned by another user", EPERM);
    if ((AccessOfOtherUsers(info) & 022) != 0 && (last || !Sticky(info))) {
      Refuse(folder, "writable by other users", EPERM);
    }
  }
  void Check(int fd, const std::string& folder, bool last) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) Refuse(folder, SysErrorMessage(errno), errno);
    Check(info, folder, last);
  }

  int Open() {
    // Each name is opened as the system would resolve it, and what it opens is checked: a ".."
    // is the parent of the folder reached, a link is followed to its target, so that the walk and
    // every later use of the path mean the same folder, whichever way the path is spelled.
    std::deque<TPart> parts = PartsOf(AbsolutePathParts(dir_, TDotDot::Kept), false);
    int current = OpenRoot(parts.empty());
    std::string folder;  // the folder `current` holds, as the walk reached it ("" the root)
    int links = 0;
    try {
      while (!parts.empty()) {
        const TPart part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        std::string next = part.name == ".." ? ParentOf(folder) : folder + "/" + part.name;
        struct stat parentInfo {};
        if (::fstat(current, &parentInfo) != 0) Refuse(Shown(folder), SysErrorMessage(errno), errno);
        int fd = ::openat(current, part.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && last && !part.fromLink && missing_ == TMissingFolder::Create) {
          if (::mkdirat(current, part.name.c_str(), 0700) != 0 && errno != EEXIST) {
            Refuse(Shown(next, last), SysErrorMessage(errno), errno);
          }
          fd = ::openat(current, part.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
          const int error = errno;
          struct stat info {};
          if (::fstatat(current, part.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            Refuse(Shown(next, last), SysErrorMessage(error), error);
          }
          if (!S_ISLNK(info.st_mode)) {
            Refuse(Shown(next, last), S_ISDIR(info.st_mode) ? SysErrorMessage(error) : "not a directory",
                   S_ISDIR(info.st_mode) ? error : ENOTDIR);
          }
          // The folder that holds the link was checked: only root and this user may put a link
          // there, except in a sticky folder, where the link's owner may replace it too.
          if (Sticky(parentInfo) && info.st_uid != 0 && info.st_uid != ::geteuid()) {
            Refuse(Shown(next, last), "a symbolic link of another user", EPERM);
          }
          if (++links > kMaxLinks) Refuse(Shown(next, last), SysErrorMessage(ELOOP), ELOOP);
          const std::string target = ReadLink(current, part.name, Shown(next, last));
          const std::deque<TPart> targetParts = PartsOf(LinkTargetNames(target), true);
          // What followed the link in the path follows its target; a target's last name may not be
          // made, as the system makes no folder through a dangling link.
          for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it) parts.push_front(*it);
          if (!target.empty() && target[0] == '/') {
            ::close(current);
            current = -1;
            current = OpenRoot(parts.empty());
            folder.clear();
          } else if (parts.empty()) {
            Check(current, Shown(folder, true), true);  // a link to "." is the folder that holds it
          }
          continue;
        }
        ::close(current);
        current = fd;
        folder = std::move(next);
        Check(current, Shown(folder, last), last);
      }
    } catch (...) {
      if (current >= 0) ::close(current);
      throw;
    }
    return current;
  }

 private:
  static bool Sticky(const struct stat& info) { return (info.st_mode & S_ISVTX) != 0; }

  static std::string ParentOf(const std::string& folder) {
    const size_t cut = folder.rfind('/');
    return cut == std::string::npos ? std::string() : folder.substr(0, cut);
  }

  // How a folder of the walk is named in messages: the folder asked for as it was given, the
  // others by the path the walk reached them by.
  std::string Shown(const std::string& folder, bool last = false) const {
    if (last) return dir_;
    return folder.empty() ? "/" : folder;
  }

  int OpenRoot(bool last) const {
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) Refuse("/", SysErrorMessage(errno), errno);
    try {
      Check(root, last ? dir_ : "/", last);
    } catch (...) {
      ::close(root);
      throw;
    }
    return root;
  }

  std::string ReadLink(int parentFd, const std::string& name, const std::string& shown) const {
    std::vector<char> buffer(256);
    for (;;) {
      const ssize_t length = ::readlinkat(parentFd, name.c_str(), buffer.data(), buffer.size());
      if (length < 0) Refuse(shown, SysErrorMessage(errno), errno);
      if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
      if (buffer.size() >= 65536) Refuse(shown, SysErrorMessage(ENAMETOOLONG), ENAMETOOLONG);
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string dir_;
  std::string label_;
  TMissingFolder missing_;
};

}  // namespace

int OpenTrustedFolder(const std::string& dir, const std::string& role, TMissingFolder missing) {
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return TTrustedWalk(trimmed, role, missing).Open();
}
