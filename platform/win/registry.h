#pragma once
// The registry accessor: one open key at a time in one hive, typed reads and writes.
//
// Reads come from a snapshot of the hive taken when a key is opened and refreshed by every
// save of this accessor. Every write is saved at once (the whole hive file is replaced), or,
// between BeginUpdate and EndUpdate, collected and saved together by the outermost EndUpdate.
// Writes are applied to the hive as it is on disk at the moment of the save, so two processes
// that write different values of one hive never lose each other's values.
//
// Errors: a value of the wrong kind, or a binary value larger than the caller's buffer, raises
// ERegistryException "Invalid data type for '<name>'"; an integer read of a missing value raises
// "Failed to get data for '<name>'"; a write through a read-only accessor raises
// "Failed to set data for '<name>'".
//
// The 32-bit registry view of Windows has no counterpart here: there is one view.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/registry_env.h"

class TRegistry {
 public:
  // nullptr selects RegistryEnv::Default().
  explicit TRegistry(RegistryEnv* env = nullptr);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The hive that OpenKey works in; changing it closes the open key.
  HKEY RootKey() const { return rootKey_; }
  void SetRootKey(HKEY root);

  // A path beginning with a backslash, or any path while no key is open, is taken from the hive
  // root; otherwise it is relative to the open key. With canCreate a missing key is created
  // (with its parents). False when the key does not exist and was not created.
  bool OpenKey(std::string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  // The open key's path from the hive root ("" when none is open).
  const std::string& CurrentPath() const { return currentPath_; }
  bool HasCurrentKey() const { return open_; }

  // Key operations on absolute paths (from the hive root) or paths relative to the open key.
  bool KeyExists(std::string_view key);
  // Creates the key with its parents; true when it exists afterwards.
  bool CreateKey(std::string_view key);
  // Deletes the key with all its subkeys; false when it did not exist.
  bool DeleteKey(std::string_view key);
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  // Values of the open key.
  bool ValueExists(std::string_view name) const;
  // REG_NONE when the value does not exist.
  RegValueKind GetDataType(std::string_view name) const;
  // The size of the value's data in bytes, -1 when it does not exist.
  int GetDataSize(std::string_view name) const;

  // A missing value gives "".
  std::string ReadString(std::string_view name) const;
  int32_t ReadInteger(std::string_view name) const;
  // Copies the data into buffer and returns its size; a missing value gives 0.
  int ReadBinaryData(std::string_view name, void* buffer, int bufferSize) const;
  // The whole data of a REG_BINARY value ("" when missing).
  std::string ReadBinary(std::string_view name) const;

  void WriteString(std::string_view name, std::string_view text);
  void WriteInteger(std::string_view name, int32_t value);
  void WriteBinaryData(std::string_view name, const void* buffer, int size);
  bool DeleteValue(std::string_view name);

  // Collects the writes until the matching EndUpdate and saves them in one go. EndUpdate saves
  // also when it runs during the unwinding of an exception thrown between the two calls
  // (`Update` does exactly that), so writes made before a failure are kept, as they would be
  // with writes saved one by one.
  void BeginUpdate();
  void EndUpdate();
  void Update(const std::function<void()>& body);

 private:
  using Change = std::function<void(RegHive&)>;
  std::string ResolvePath(std::string_view key) const;
  const RegValue* FindValue(std::string_view name) const;
  void Apply(Change change);
  void Refresh();

  RegistryEnv* env_;
  HKEY rootKey_ = HKEY_CURRENT_USER;
  bool open_ = false;
  bool readOnly_ = false;
  std::string currentPath_;
  RegHive snapshot_;
  int updateDepth_ = 0;
  std::vector<Change> pending_;
};
