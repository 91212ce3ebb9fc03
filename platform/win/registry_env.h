#pragma once
// Where the registry hives live. `RegistryEnv` is the storage contract; the file-backed one is
// what the programs use, the in-memory one serves tests of the layers above, and the forwarding
// one is the base for fault injection (a save that fails, a hive that cannot be read).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/registry_hive.h"

using HKEY = uint32_t;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

class RegistryEnv {
 public:
  virtual ~RegistryEnv() = default;

  // The hive as last saved; a hive that was never saved is empty. A damaged hive raises
  // ERegistryException naming its file; an unknown root raises ERegistryException.
  virtual RegHive LoadHive(HKEY root) = 0;

  // Applies `change` to the current contents under the hive's lock and saves the result as a
  // whole. When `change` or loading the current contents throws, nothing is saved.
  virtual void UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) = 0;

  // The process's file-backed environment over RegistryRootDirectory().
  static RegistryEnv* Default();
};

// The setting VARNEX_REGISTRY_DIR; default "$HOME/.config/varnex/registry"
// ("/tmp/varnex-registry-<uid>" when HOME is not set).
std::string RegistryRootDirectory();

// One file per hive in a root folder: "HKEY_CURRENT_USER.hive" and "HKEY_LOCAL_MACHINE.hive",
// both readable by their owner alone (0600; the local machine hive holds the remembered login,
// and one an older build left open to the group is made 0600 when it is next read), each with a
// "<name>.lock" beside it that only the owner may open (0600). A save takes the lock (flock, exclusive; a lock not had within the bound is an
// error naming the lock file), clears what killed saves left in the staging folder beside the
// hives (RemoveStaleTemporaries), writes a temporary file there (TTemporaryFile), flushes it to
// disk and renames it over the hive, so concurrent savers in any number of processes serialize and
// a writer killed at any moment leaves the previous file whole. Readers take no lock: the rename
// makes every file they open complete. The folder is private: a folder that another user could
// have planted a hive in is refused before anything is read or written.
class FileRegistryEnv : public RegistryEnv {
 public:
  // How long a save waits for a hive's lock before it fails naming the lock file.
  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  explicit FileRegistryEnv(std::string rootDirectory, std::chrono::milliseconds lockTimeout = kLockTimeout);

  RegHive LoadHive(HKEY root) override;
  void UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) override;

  std::string HiveFileName(HKEY root) const;

 private:
  // The root folder, created 0700 (with its parents) when `create`; a folder that is a link, is
  // owned by another user or is open to others (the group may read) raises EOSError naming it.
  // Answers "" for a missing folder when not `create`.
  std::string CheckedRootDirectory(bool create) const;

  std::string rootDirectory_;
  std::chrono::milliseconds lockTimeout_;
};

class MemRegistryEnv : public RegistryEnv {
 public:
  RegHive LoadHive(HKEY root) override;
  void UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) override;

 private:
  std::mutex mutex_;
  std::map<HKEY, RegHive> hives_;
};

// Passes every call to `target`; tests override single operations.
class ForwardingRegistryEnv : public RegistryEnv {
 public:
  explicit ForwardingRegistryEnv(RegistryEnv* target) : target_(target) {}

  RegHive LoadHive(HKEY root) override { return target_->LoadHive(root); }
  void UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) override {
    target_->UpdateHive(root, change);
  }

 protected:
  RegistryEnv* target() const { return target_; }

 private:
  RegistryEnv* target_;
};
