#include "platform/win/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/exceptions.h"

namespace {

std::string ConfiguredRuntimeDirectory() {
  if (const char* explicitDir = std::getenv("VARNEX_RUNTIME_DIR"); explicitDir && *explicitDir)
    return explicitDir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/varnex";
  return "/tmp/varnex-" + std::to_string(getuid());
}

}  // namespace

std::string RuntimeDirectory() {
  std::string dir = ConfiguredRuntimeDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) RaiseLastOSError(errno, "runtime folder " + dir);
  struct stat info {};
  if (lstat(dir.c_str(), &info) != 0) RaiseLastOSError(errno, "runtime folder " + dir);
  if (!S_ISDIR(info.st_mode)) throw EOSError("runtime folder " + dir + ": not a directory", ENOTDIR);
  if (info.st_uid != getuid()) throw EOSError("runtime folder " + dir + ": owned by another user", EPERM);
  if ((info.st_mode & 077) != 0) throw EOSError("runtime folder " + dir + ": open to other users", EPERM);
  return dir;
}

std::string HexFileNamePart(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size() * 2);
  for (unsigned char c : text) {
    result += digits[c >> 4];
    result += digits[c & 15];
  }
  return result;
}
