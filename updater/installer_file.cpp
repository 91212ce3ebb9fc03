#include "updater/installer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/trusted_folder.h"
#include "platform/base/user_folders.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/processes.h"

namespace {

const char* const kDownloadFolderRole = "Download folder";

}  // namespace

std::string DefaultDownloadFolder(const std::string& programFile) {
  const std::string programFolder = ExtractFileDir(programFile);
  const std::string beside = JoinPath(programFolder, "temp");
  struct stat info {};
  const bool exists = ::stat(beside.c_str(), &info) == 0;
  if (exists ? CanAddFilesTo(beside) : CanAddFilesTo(programFolder)) return beside;
  const std::string cache = UserCacheFolder();
  return cache.empty() ? beside : cache;
}

void MakeDefaultDownloadFolderParents(const std::string& dir) {
  try {
    MakeFolderPath(ExtractFileDir(dir));
  } catch (const std::exception&) {
  }
}

int OpenDownloadFolder(const std::string& dir) { return OpenTrustedFolder(dir, kDownloadFolderRole); }

void RemoveStaleDownloads(const std::string& dir) {
  try {
    const TFileDescriptor folder(OpenTrustedFolder(dir, kDownloadFolderRole, TMissingFolder::Refuse));
    RemoveStaleTemporaries(folder.get(), ExcludeTrailingPathDelimiter(dir));
  } catch (const std::exception&) {
    // Refused or missing: the download, when there is one, says why.
  }
}

void StartDownloadedInstaller(HWND, int folderFd, const std::string& fileName, int fd) {
  if (::fchmod(fd, 0700) != 0) RaiseLastOSError(errno, fileName);
  const std::string name = ExtractFileName(fileName);
  struct stat held {}, named{};
  if (::fstat(fd, &held) != 0) RaiseLastOSError(errno, fileName);
  // The folder is closed to others: only this user or root could change the name after this.
  if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
    throw Exception(Format("Installer not started: \"%s\" is no longer the file that was downloaded", fileName));
  }
  // Started from inside the held folder: the child enters it through this process's descriptor
  // and runs "./<name>" there, so no folder above is looked up again, and an interpreter of a
  // "#!" installer opens the same name in the same folder. The answer is not examined, as the
  // shell's is not.
  PROCESS_INFORMATION started;
  if (CreateProcess("./" + name, "", 0, "/proc/self/fd/" + std::to_string(folderFd), STARTUPINFO{}, &started)) {
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
  }
}
