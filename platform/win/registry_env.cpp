#include "platform/win/registry_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/file_lock.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/private_dir.h"
#include "platform/base/temporary_file.h"
#include "platform/base/user_folders.h"

namespace {

const char* HiveBaseName(HKEY root) {
  switch (root) {
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
  }
  throw ERegistryException(Format("Unknown registry root key $%x", root));
}

// Both hives are their owner's alone: the local machine hive holds the remembered login
// (written enciphered at every save of the settings, and the cipher key text is the same in every
// program unless set), so a member of the group could read the password back.
constexpr mode_t kHiveMode = 0600;

// A hive an older build saved open to the group is made the owner's before it is read.
void MakeHiveOwnerOnly(const std::string& fileName) {
  TFileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return;  // missing, or refused by the read that follows
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0) return;
  if (info.st_uid == ::geteuid() && ::fchmod(file.get(), kHiveMode) != 0) RaiseLastOSError(errno, fileName);
}

RegHive LoadHiveFile(const std::string& fileName) {
  std::string bytes;
  try {
    // A file past the bound is refused before it is read into memory.
    if (!ReadWholeFile(fileName, bytes, kMaxHiveFileSize)) return RegHive();
  } catch (const EFileTooLarge& tooLarge) {
    RegHive::CheckFileSize(tooLarge.Size(), fileName);
    throw;
  }
  return RegHive::Parse(bytes, fileName);
}

// Opens the hive's lock file, which only its owner may open (an older one open to the group is
// made so), and takes its exclusive lock; a lock another process holds past `timeout` raises
// EOSError naming the lock file. Answers the descriptor that holds the lock.
int LockHiveFile(const std::string& lockName, std::chrono::milliseconds timeout) {
  TFileDescriptor lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) RaiseLastOSError(errno, lockName);
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0) RaiseLastOSError(errno, lockName);
  if ((info.st_mode & 077) != 0 && ::fchmod(lock.get(), 0600) != 0) RaiseLastOSError(errno, lockName);
  LockFileWithin(lock.get(), lockName, timeout);
  return lock.release();
}

}  // namespace

std::string RegistryRootDirectory() {
  if (const char* dir = std::getenv("VARNEX_REGISTRY_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return JoinPath(home, ".config/varnex/registry");
  }
  return "/tmp/varnex-registry-" + std::to_string(::getuid());
}

RegistryEnv* RegistryEnv::Default() {
  static FileRegistryEnv env(RegistryRootDirectory());
  return &env;
}

FileRegistryEnv::FileRegistryEnv(std::string rootDirectory, std::chrono::milliseconds lockTimeout)
    : rootDirectory_(std::move(rootDirectory)), lockTimeout_(lockTimeout) {}

std::string FileRegistryEnv::HiveFileName(HKEY root) const {
  return JoinPath(rootDirectory_, std::string(HiveBaseName(root)) + ".hive");
}

// The hive folder follows the rules of private folders, so that no other user can plant a hive
// the programs would trust; the group may read the folder (it holds nothing the group can open:
// the hives and their locks are the owner's).
std::string FileRegistryEnv::CheckedRootDirectory(bool create) const {
  struct stat info {};
  if (!create && ::lstat(rootDirectory_.c_str(), &info) != 0 && errno == ENOENT) return {};
  const std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(rootDirectory_));
  if (create && !parent.empty()) MakeFolderPath(parent);
  return CheckedPrivateDirectory(rootDirectory_, "registry folder", true);
}

RegHive FileRegistryEnv::LoadHive(HKEY root) {
  if (CheckedRootDirectory(false).empty()) return RegHive();
  MakeHiveOwnerOnly(HiveFileName(root));
  return LoadHiveFile(HiveFileName(root));
}

void FileRegistryEnv::UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) {
  const std::string fileName = HiveFileName(root);
  CheckedRootDirectory(true);
  TFileDescriptor lock(LockHiveFile(fileName + ".lock", lockTimeout_));
  RemoveStaleTemporaries(ExtractFileDir(fileName));
  MakeHiveOwnerOnly(fileName);
  RegHive hive = LoadHiveFile(fileName);
  change(hive);
  const std::string bytes = hive.Serialize();
  RegHive::CheckFileSize(bytes.size(), fileName);  // never a hive that cannot be loaded again
  ReplaceFile(fileName, bytes, kHiveMode);
}  // closing the lock descriptor releases the lock

RegHive MemRegistryEnv::LoadHive(HKEY root) {
  HiveBaseName(root);
  std::lock_guard<std::mutex> guard(mutex_);
  return hives_[root];
}

void MemRegistryEnv::UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) {
  HiveBaseName(root);
  std::lock_guard<std::mutex> guard(mutex_);
  RegHive hive = hives_[root];
  change(hive);
  hives_[root] = std::move(hive);
}
