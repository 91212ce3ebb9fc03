/*
 * Chooses the per-user runtime folder, from an explicit setting, XDG_RUNTIME_DIR or /tmp, and has
 * it checked before use. It also encodes text as hex file-name parts, and opens and locks the
 * folder's "handles" file for as long as a lock object lives.
 */
#include "platform/win/runtime_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/exceptions.h"
#include "platform/base/file_lock.h"
#include "platform/base/private_dir.h"

namespace {

// The explicit setting wins; an empty value counts as unset.
std::string ConfiguredRuntimeDirectory() {
  if (const char* explicitDir = std::getenv("VARNEX_RUNTIME_DIR"); explicitDir && *explicitDir)
    return explicitDir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/varnex";
  // The user id in the name gives each user a different folder.
  return "/tmp/varnex-" + std::to_string(getuid());
}

}  // namespace

std::string RuntimeDirectory() { return CheckedPrivateDirectory(ConfiguredRuntimeDirectory(), "runtime folder", false); }

std::string HexFileNamePart(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size() * 2);
  for (unsigned char c : text) {
    // The high nibble comes first: the byte 'A' (0x41) becomes "41".
    result += digits[c >> 4];
    result += digits[c & 15];
  }
  return result;
}

TRuntimeFolderLock::TRuntimeFolderLock(const std::string& directory, std::chrono::milliseconds timeout) {
  const std::string path = directory + "/handles";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) RaiseLastOSError(errno, path);
  try {
    LockFileWithin(fd_, path, timeout);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

TRuntimeFolderLock::~TRuntimeFolderLock() { ::close(fd_); }
