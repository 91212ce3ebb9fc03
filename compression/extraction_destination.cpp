#include "compression/extraction_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "compression/archive_names.h"
#include "platform/base/paths.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

TExtractionDestination::TExtractionDestination(const std::string& destDir)
    : prefix_(IncludeTrailingPathDelimiter(destDir)) {
  ForceDirectories(destDir);
  folder_ = TFileDescriptor(::open(destDir.empty() ? "." : destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid()) RaiseLastOSError(errno, destDir);
}

std::string TExtractionDestination::Relative(const std::string& path) const {
  if (path.compare(0, prefix_.size(), prefix_) != 0) RaiseLastOSError(EINVAL, path);
  return path.substr(prefix_.size());
}

int TExtractionDestination::OpenRelativeFolder(const std::string& relative, size_t partsEnd, bool makeMissing,
                                               const std::string& entryName, const std::string& archiveName) const {
  TFileDescriptor current(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) RaiseLastOSError(errno, prefix_);
  size_t start = 0;
  while (start < partsEnd) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos || end > partsEnd) end = partsEnd;
    const std::string part = relative.substr(start, end - start);
    const std::string shown = prefix_ + relative.substr(0, end);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    int next = ::openat(current.get(), part.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && makeMissing) {
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) RaiseLastOSError(errno, shown);
      next = ::openat(current.get(), part.c_str(), kFolderFlags);
    }
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        RefuseLinkedFolder(entryName, shown, archiveName);
      RaiseLastOSError(error, shown);
    }
    current = TFileDescriptor(next);
  }
  return current.release();
}

int TExtractionDestination::OpenFolderOf(const std::string& path, const std::string& entryName,
                                         const std::string& archiveName) const {
  const std::string relative = Relative(path);
  const size_t slash = relative.rfind('/');
  return OpenRelativeFolder(relative, slash == std::string::npos ? 0 : slash, true, entryName, archiveName);
}

void TExtractionDestination::MakeFolder(const std::string& path, const std::string& entryName,
                                        const std::string& archiveName) const {
  const std::string relative = Relative(path);
  const TFileDescriptor folder(OpenRelativeFolder(relative, relative.size(), true, entryName, archiveName));
}

void TExtractionDestination::RemoveFile(const std::string& path) const noexcept {
  try {
    const std::string relative = Relative(path);
    const size_t slash = relative.rfind('/');
    const TFileDescriptor folder(
        OpenRelativeFolder(relative, slash == std::string::npos ? 0 : slash, false, std::string(), std::string()));
    ::unlinkat(folder.get(), relative.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), 0);
  } catch (...) {
    // Not reachable without following a link, or gone: nothing of ours to remove there.
  }
}
