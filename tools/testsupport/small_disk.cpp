/*
 * Makes a size-limited folder: a tmpfs mount where mounting is allowed, otherwise a lowered
 * file-size limit for the process. mounted_ records which was chosen, so the destructor undoes
 * only that.
 */
#include "tools/testsupport/small_disk.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TSmallDisk::TSmallDisk(size_t bytes) : bytes_(bytes) {
  const char* noMount = std::getenv("VARNEX_TEST_NO_MOUNT");
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  // Any non-empty VARNEX_TEST_NO_MOUNT forces the limit even as root, and a failed mount falls
  // back to it too.
  if (!(noMount && *noMount) && ::geteuid() == 0 &&
      ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
    return;
  }
  if (::getrlimit(RLIMIT_FSIZE, &oldLimit_) != 0) throw std::runtime_error("getrlimit failed");
  rlimit limit = oldLimit_;
  // Only the soft limit is lowered; the hard limit stays, so the destructor can restore the old
  // value.
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
  // Ignoring SIGXFSZ turns an oversize write into an EFBIG error instead of ending the process.
  oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
}

TSmallDisk::~TSmallDisk() {
  if (mounted_) {
    ::umount2(dir_.path().c_str(), MNT_DETACH);
  } else {
    ::setrlimit(RLIMIT_FSIZE, &oldLimit_);
    ::signal(SIGXFSZ, oldHandler_);
  }
}

std::string TSmallDisk::Describe() const {
  return std::string(mounted_ ? "tmpfs of " : "file-size limit of ") + std::to_string(bytes_) + " bytes";
}

std::string ListFiles(const std::string& dir) {
  std::string list;
  std::error_code error;
  // A folder that cannot be opened yields the end iterator, and so an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    list += std::filesystem::relative(it->path(), dir).string() + "\n";
  }
  return list;
}
