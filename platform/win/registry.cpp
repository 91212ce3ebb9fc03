/*
 * Implements TRegistry on top of a RegistryEnv. Reads look only at snapshot_, which Refresh loads
 * from the env. Writes are Change closures passed to Apply. Outside an update, Apply saves each
 * change at once through env_->UpdateHive and copies the saved hive into snapshot_. While
 * updateDepth_ is above zero, Apply changes snapshot_ and queues the closure in pending_, and the
 * outermost EndUpdate replays the queue against the hive as loaded at save time.
 */
#include "platform/win/registry.h"

#include <cstring>

#include "platform/base/format.h"

namespace {

[[noreturn]] void InvalidType(std::string_view name) {
  throw ERegistryException(Format("Invalid data type for '%s'", name));
}

// Little-endian regardless of the host, matching ReadInteger: -2 is 0xFFFFFFFE, which gives the
// bytes FE FF FF FF.
std::string DwordBytes(int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return bytes;
}

}  // namespace

TRegistry::TRegistry(RegistryEnv* env) : env_(env != nullptr ? env : RegistryEnv::Default()) {}

TRegistry::~TRegistry() = default;

// currentPath_ belongs to the old hive, so the open key is closed.
void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  rootKey_ = root;
}

std::string TRegistry::ResolvePath(std::string_view key) const {
  // With "Software\A" open, "B" resolves to "Software\A\B", while "\B" is taken from the hive
  // root.
  if (!open_ || (!key.empty() && key.front() == '\\')) return RegHive::NormalizePath(key);
  return RegHive::NormalizePath(currentPath_ + "\\" + std::string(key));
}

void TRegistry::Refresh() { snapshot_ = env_->LoadHive(rootKey_); }

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  const std::string path = ResolvePath(key);
  // The hive is reloaded so the existence check sees other processes' saves.
  Refresh();
  if (!snapshot_.KeyExists(path)) {
    if (!canCreate) return false;
    Apply([path](RegHive& hive) { hive.CreateKey(path); });
  }
  // After Apply, snapshot_ contains the new key in both modes: it was either changed directly or
  // replaced by the saved hive.
  const RegKey* found = snapshot_.FindKey(path);
  currentPath_ = found != nullptr ? found->path : path;
  open_ = true;
  readOnly_ = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) {
  const std::string path = ResolvePath(key);
  Refresh();
  const RegKey* found = snapshot_.FindKey(path);
  if (found == nullptr) return false;
  currentPath_ = found->path;
  open_ = true;
  readOnly_ = true;
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  readOnly_ = false;
  currentPath_.clear();
}

bool TRegistry::KeyExists(std::string_view key) {
  const std::string path = ResolvePath(key);
  // Inside an update, the snapshot holds the queued changes, which a reload would discard.
  if (updateDepth_ == 0) Refresh();
  return snapshot_.KeyExists(path);
}

bool TRegistry::CreateKey(std::string_view key) {
  const std::string path = ResolvePath(key);
  if (readOnly_) throw ERegistryException(Format("Failed to create key %s", path));
  if (updateDepth_ == 0) Refresh();
  if (!snapshot_.KeyExists(path)) Apply([path](RegHive& hive) { hive.CreateKey(path); });
  return true;
}

bool TRegistry::DeleteKey(std::string_view key) {
  const std::string path = ResolvePath(key);
  // An empty resolved path is refused with false before the read-only check.
  if (path.empty()) return false;
  if (readOnly_) throw ERegistryException(Format("Failed to delete key %s", path));
  if (updateDepth_ == 0) Refresh();
  const bool existed = snapshot_.KeyExists(path);
  if (existed) Apply([path](RegHive& hive) { hive.DeleteKey(path); });
  return existed;
}

// There is no refresh here: the names are as of the last open, refresh or save.
std::vector<std::string> TRegistry::GetKeyNames() { return snapshot_.SubKeyNames(currentPath_); }

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  if (const RegKey* key = snapshot_.FindKey(currentPath_)) {
    // The map is keyed by the lowered name, but the stored spelling is returned.
    for (const auto& [lower, value] : key->values) names.push_back(value.name);
  }
  return names;
}

const RegValue* TRegistry::FindValue(std::string_view name) const {
  const RegKey* key = snapshot_.FindKey(currentPath_);
  return key == nullptr ? nullptr : RegHive::FindValue(*key, name);
}

bool TRegistry::ValueExists(std::string_view name) const { return FindValue(name) != nullptr; }

RegValueKind TRegistry::GetDataType(std::string_view name) const {
  const RegValue* value = FindValue(name);
  return value == nullptr ? REG_NONE : value->kind;
}

int TRegistry::GetDataSize(std::string_view name) const {
  const RegValue* value = FindValue(name);
  if (value == nullptr) return -1;
  return static_cast<int>(value->data.size());
}

std::string TRegistry::ReadString(std::string_view name) const {
  const RegValue* value = FindValue(name);
  if (value == nullptr) return {};
  if (value->kind != REG_SZ) InvalidType(name);
  return value->data;
}

int32_t TRegistry::ReadInteger(std::string_view name) const {
  const RegValue* value = FindValue(name);
  if (value == nullptr) throw ERegistryException(Format("Failed to get data for '%s'", name));
  // Exactly four bytes are required, so a truncated or padded REG_DWORD raises.
  if (value->kind != REG_DWORD || value->data.size() != 4) InvalidType(name);
  uint32_t u = 0;
  // The cast through unsigned char stops bytes of 0x80 and above from sign-extending. FE FF FF FF
  // gives 0xFFFFFFFE, which is -2.
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(value->data[i])) << (8 * i);
  return static_cast<int32_t>(u);
}

int TRegistry::ReadBinaryData(std::string_view name, void* buffer, int bufferSize) const {
  const RegValue* value = FindValue(name);
  if (value == nullptr) return 0;
  // A buffer that is too small, or a negative size, raises the invalid-type error rather than
  // truncating.
  if (value->kind != REG_BINARY || bufferSize < 0 || value->data.size() > static_cast<size_t>(bufferSize)) {
    InvalidType(name);
  }
  // memcpy is skipped for empty data, so a zero-size buffer works.
  if (!value->data.empty()) std::memcpy(buffer, value->data.data(), value->data.size());
  return static_cast<int>(value->data.size());
}

std::string TRegistry::ReadBinary(std::string_view name) const {
  const RegValue* value = FindValue(name);
  if (value == nullptr) return {};
  if (value->kind != REG_BINARY) InvalidType(name);
  return value->data;
}

// Outside an update, the change is applied to the hive as loaded under the env's save, and the
// result becomes snapshot_, including other processes' values. If the save throws before the
// callback runs, snapshot_ is left unchanged.
void TRegistry::Apply(Change change) {
  if (updateDepth_ > 0) {
    change(snapshot_);
    pending_.push_back(std::move(change));
    return;
  }
  env_->UpdateHive(rootKey_, [&](RegHive& hive) {
    change(hive);
    snapshot_ = hive;
  });
}

void TRegistry::WriteString(std::string_view name, std::string_view text) {
  if (readOnly_) throw ERegistryException(Format("Failed to set data for '%s'", name));
  // currentPath_ is captured by value, so a queued write keeps its key even if another key is
  // opened before EndUpdate. hive.CreateKey recreates the key if it is gone at save time.
  Apply([path = currentPath_, name = std::string(name), text = std::string(text)](RegHive& hive) {
    RegHive::SetValue(hive.CreateKey(path), name, REG_SZ, text);
  });
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
  if (readOnly_) throw ERegistryException(Format("Failed to set data for '%s'", name));
  Apply([path = currentPath_, name = std::string(name), value](RegHive& hive) {
    RegHive::SetValue(hive.CreateKey(path), name, REG_DWORD, DwordBytes(value));
  });
}

void TRegistry::WriteBinaryData(std::string_view name, const void* buffer, int size) {
  if (readOnly_ || size < 0) throw ERegistryException(Format("Failed to set data for '%s'", name));
  // The data is copied now, because the caller's buffer may not outlive a queued change.
  std::string data(static_cast<const char*>(buffer), static_cast<size_t>(size));
  Apply([path = currentPath_, name = std::string(name), data = std::move(data)](RegHive& hive) {
    RegHive::SetValue(hive.CreateKey(path), name, REG_BINARY, data);
  });
}

bool TRegistry::DeleteValue(std::string_view name) {
  if (readOnly_) throw ERegistryException(Format("Failed to delete value '%s'", name));
  // Existence is judged on the snapshot. At save time the key may be gone, which is why the change
  // looks the key up again.
  if (!ValueExists(name)) return false;
  Apply([path = currentPath_, name = std::string(name)](RegHive& hive) {
    if (RegKey* key = hive.FindKey(path)) RegHive::DeleteValue(*key, name);
  });
  return true;
}

void TRegistry::BeginUpdate() { ++updateDepth_; }

void TRegistry::EndUpdate() {
  // An unmatched EndUpdate is ignored. With depth 2, the first call drops the depth to 1 and
  // returns, and only the second call saves.
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  // The queue is taken and emptied before saving, so a failed save is never replayed by a later
  // EndUpdate.
  std::vector<Change> changes = std::move(pending_);
  pending_.clear();
  if (changes.empty()) return;
  try {
    env_->UpdateHive(rootKey_, [&](RegHive& hive) {
      for (const Change& change : changes) change(hive);
      snapshot_ = hive;
    });
  } catch (...) {
    // The snapshot holds writes that were not saved: show the hive as it is.
    try {
      // A failure to reload is swallowed, so the save's own exception is the one rethrown.
      Refresh();
    } catch (...) {
    }
    throw;
  }
}

// If body throws, EndUpdate still saves the writes made before the failure. Any error from that
// save is dropped so the body's exception propagates.
void TRegistry::Update(const std::function<void()>& body) {
  BeginUpdate();
  try {
    body();
  } catch (...) {
    try {
      EndUpdate();
    } catch (...) {
      // The body's error is the one to report.
    }
    throw;
  }
  EndUpdate();
}
