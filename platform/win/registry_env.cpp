#include "platform/win/registry_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/private_dir.h"
#include "platform/base/temporary_file.h"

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

mode_t HiveMode(HKEY root) { return root == HKEY_CURRENT_USER ? 0600 : 0640; }

void MakeDirectories(const std::string& path) {
  std::string prefix;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      RaiseLastOSError(errno, prefix);
    }
    start = end + 1;
  }
}

RegHive LoadHiveFile(const std::string& fileName) {
  std::string bytes;
  if (!ReadWholeFile(fileName, bytes)) return RegHive();
  return RegHive::Parse(bytes, fileName);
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

FileRegistryEnv::FileRegistryEnv(std::string rootDirectory) : rootDirectory_(std::move(rootDirectory)) {}

std::string FileRegistryEnv::HiveFileName(HKEY root) const {
  return JoinPath(rootDirectory_, std::string(HiveBaseName(root)) + ".hive");
}

// The hive folder follows the rules of private folders, so that no other user can plant a hive
// the programs would trust; the "local machine" hive may be shared with the group, so the group
// may read the folder.
std::string FileRegistryEnv::CheckedRootDirectory(bool create) const {
  struct stat info {};
  if (!create && ::lstat(rootDirectory_.c_str(), &info) != 0 && errno == ENOENT) return {};
  const std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(rootDirectory_));
  if (create && !parent.empty()) MakeDirectories(parent);
  return CheckedPrivateDirectory(rootDirectory_, "registry folder", true);
}

RegHive FileRegistryEnv::LoadHive(HKEY root) {
  if (CheckedRootDirectory(false).empty()) return RegHive();
  return LoadHiveFile(HiveFileName(root));
}

void FileRegistryEnv::UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) {
  const std::string fileName = HiveFileName(root);
  CheckedRootDirectory(true);
  const std::string lockName = fileName + ".lock";
  TFileDescriptor lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, HiveMode(root)));
  if (lock.get() < 0) RaiseLastOSError(errno, lockName);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) RaiseLastOSError(errno, lockName);
  }
  RemoveStaleTemporaries(ExtractFileDir(fileName));
  RegHive hive = LoadHiveFile(fileName);
  change(hive);
  ReplaceFile(fileName, hive.Serialize(), HiveMode(root));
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
