/*
 * Resolves the per-user XDG base folders, creates folder paths and checks write access.
 * AbsoluteSetting admits only environment values that start with '/'. HomeFolder builds on it with
 * a password-database fallback, and BaseFolder builds on both. The two public folder functions
 * differ only in the variable and the default below home. MakeFolderPath and CanAddFilesTo work on
 * any path they are given.
 */
#include "platform/base/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"

namespace {

std::string AbsoluteSetting(const char* name) {
  const char* value = std::getenv(name);
  // A relative value such as "rel/state" yields "", so an empty or relative setting is treated the
  // same as an unset one.
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder() {
  if (std::string home = AbsoluteSetting("HOME"); !home.empty()) return home;
  // The fallback looks up the effective user id, so a setuid run gets the effective user's entry.
  // It is used only when HOME is missing or not absolute.
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? std::string(entry->pw_dir)
                                                                                : std::string();
}

std::string BaseFolder(const char* variable, const char* belowHome) {
  std::string base = AbsoluteSetting(variable);
  if (base.empty()) {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    base = JoinPath(home, belowHome);
  }
  // Trimming the delimiter first is what makes XDG_STATE_HOME="/s/" give "/s/varnex", as the test
  // expects.
  return JoinPath(ExcludeTrailingPathDelimiter(base), "varnex");
}

}  // namespace

std::string UserStateFolder() { return BaseFolder("XDG_STATE_HOME", ".local/state"); }

std::string UserCacheFolder() { return BaseFolder("XDG_CACHE_HOME", ".cache"); }

void MakeFolderPath(const std::string& path) {
  size_t start = 0;
  // The `<=` lets the last component be made. For "/a/b" the prefixes are "", "/a" and "/a/b"; the
  // empty one from the leading slash is skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    // EEXIST counts as success, so existing parents and repeated calls pass. An existing regular
    // file also gives EEXIST. The next, deeper mkdir then fails with ENOTDIR and raises naming
    // that deeper prefix, which the test's "file/sub" case checks.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, prefix);
    start = end + 1;
  }
}

bool CanAddFilesTo(const std::string& dir) {
  // An empty dir means the current folder. AT_EACCESS checks with the effective ids. Both rights
  // are needed, because a new entry in a folder requires search as well as write.
  return ::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
