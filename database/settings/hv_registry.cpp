/*
 * Implements the settings store and the base class of its settings groups. Each THVRPersistent
 * reads and writes its published properties under one key of one hive through a TRegistry accessor
 * it creates on first use, skipping the names in its ignore list. Enciphered values pass through
 * the owning THVRegistry. THVRegistry creates the five groups in its constructor and enciphers
 * single values with the RC6 component it is given. It also reads the older binary form, and in
 * Load it reads WeldersFotoDir and creates the Database key before loading the groups in a fixed
 * order. DCP_RC6 must be set before any cipher call.
 */
#include "database/settings/hv_registry.h"

#include <cstdlib>

#include "database/settings/hv_settings_groups.h"
#include "platform/base/base64.h"
#include "platform/base/conversions.h"
#include "platform/base/text_encoding.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/crypto/sha1_digest.h"

std::string DefaultCipherKeyText() {
  // Key text from the environment wins when it is set and not empty; otherwise the built-in text
  // is used.
  if (const char* text = std::getenv("VARNEX_CIPHER_KEY_TEXT"); text != nullptr && *text != '\0') return text;
  return "5$9):!~#^";
}

// THVRPersistent

THVRPersistent::THVRPersistent(THVRegistry* registry, const std::vector<std::string>* ignoreList,
                               std::string keyPath, HKEY hive)
    : registry_(registry), hive_(hive), keyPath_(std::move(keyPath)) {
  // With no list given, ignoreList_ starts empty and ignoreListGiven_ stays false, so the group's
  // own Ignore calls can still fill it. A given list, even an empty one, blocks those calls.
  if (ignoreList != nullptr) {
    ignoreList_ = *ignoreList;
    ignoreListGiven_ = true;
  }
}

THVRPersistent::~THVRPersistent() = default;

void THVRPersistent::CheckRegistry() const {
  if (registry_ == nullptr) throw Exception("Není přiřazena komponenta FRegistry");
}

// Created once with the store's environment and this group's hive, then reused, so later calls
// share whatever key it has open. Throws through CheckRegistry when the group has no store.
TRegistry& THVRPersistent::Reg() {
  CheckRegistry();
  if (!reg_) {
    reg_ = std::make_unique<TRegistry>(registry_->Env());
    reg_->SetRootKey(hive_);
  }
  return *reg_;
}

bool THVRPersistent::Ignored(const std::string& name) const {
  for (const std::string& ignored : ignoreList_) {
    if (SameText(ignored, name)) return true;
  }
  return false;
}

// Names are matched without regard to case; an unknown name throws instead of returning a default.
const TPublishedProperty& THVRPersistent::Property(const std::string& name) const {
  for (const TPublishedProperty& property : properties_) {
    if (SameText(property.name, name)) return property;
  }
  throw Exception(Format("Property %s does not exist", name));
}

bool THVRPersistent::Load() {
  CheckRegistry();
  TRegistry& reg = Reg();
  // Opened read-only, so a group whose key is missing creates nothing and reads no value,
  // enciphered or not.
  const bool exists = reg.OpenKeyReadOnly("\\" + keyPath_);
  if (!exists) return false;  // nothing to read: every property keeps its value
  // A key written without StorageVersion counts as version 0.
  StorageVersion = reg.ValueExists("StorageVersion") ? reg.ReadInteger("StorageVersion") : 0;
  for (const TPublishedProperty& property : properties_) {
    if (!Ignored(property.name)) ReadPublishedProperty(reg, property);
  }
  return true;
}

void THVRPersistent::Save() {
  CheckRegistry();
  // Set in memory before the writes, so enciphered properties written during this save are handed
  // version 1.
  StorageVersion = 1;
  TRegistry& reg = Reg();
  reg.Update([&] {
    reg.OpenKey("\\" + keyPath_, true);
    reg.WriteInteger("StorageVersion", 1);
    for (const TPublishedProperty& property : properties_) {
      if (!Ignored(property.name)) WritePublishedProperty(reg, property);
    }
  });
}

void THVRPersistent::ReadEncrypted(const std::string& propertyName) {
  CheckRegistry();
  const TPublishedProperty& property = Property(propertyName);
  TRegistry& reg = Reg();
  // Either a missing key or a missing value returns early and leaves the property unchanged.
  if (!reg.OpenKeyReadOnly("\\" + keyPath_) || !reg.ValueExists(property.name)) return;
  // Removes the outer MIME-Base64 layer only; DoDecryptValue then removes the inner Base64 and the
  // cipher.
  std::string value = AnsiToUtf8(MimeBase64Decode(reg.ReadString(property.name)));
  DoDecryptValue(value);
  property.set(value);
}

void THVRPersistent::WriteEncrypted(const std::string& propertyName) {
  CheckRegistry();
  const TPublishedProperty& property = Property(propertyName);
  // std::get throws std::bad_variant_access when the property does not hold text.
  std::string value = std::get<std::string>(property.get());
  DoEncryptValue(value);
  TRegistry& reg = Reg();
  reg.Update([&] {
    reg.OpenKey("\\" + keyPath_, true);
    reg.WriteString(property.name, MimeBase64Encode(Utf8ToAnsi(value)));
  });
}

void THVRPersistent::DoDecryptValue(std::string& value) {
  CheckRegistry();
  value = registry_->DecryptString(value, StorageVersion);
}

void THVRPersistent::DoEncryptValue(std::string& value) {
  CheckRegistry();
  value = registry_->EncryptString(value, StorageVersion);
}

// THVRegistry

THVRegistry::THVRegistry(RegistryEnv* env)
    : env_(env != nullptr ? env : RegistryEnv::Default()), registry_(std::make_unique<TRegistry>(env_)) {
  // Every group gets a null ignore list, so each keeps the ignore list its own class builds. Only
  // the last FTP download group lives under the current user's hive.
  appRoot_ = std::make_unique<THVRAppRootSettings>(this, nullptr, kProductKey, HKEY_LOCAL_MACHINE);
  database_ = std::make_unique<THVRDatabaseSettings>(this, nullptr, std::string(kProductKey) + "\\Database",
                                                     HKEY_LOCAL_MACHINE);
  welderFoto_ =
      std::make_unique<THVRWelderFotoSettings>(this, nullptr, std::string(kProductKey) + "\\Foto", HKEY_LOCAL_MACHINE);
  lastDownload_ = std::make_unique<THVRLastFTPExportDownload>(
      this, nullptr, std::string(kProductKey) + "\\LastFTPDownloadExport", HKEY_CURRENT_USER);
  proxy_ =
      std::make_unique<THVRProxySettings>(this, nullptr, std::string(kProductKey) + "\\Internet", HKEY_LOCAL_MACHINE);
}

THVRegistry::~THVRegistry() {
  registry_.reset();
  appRoot_.reset();
  database_.reset();
  welderFoto_.reset();
  lastDownload_.reset();
  proxy_.reset();
}

void THVRegistry::CheckCipher() const {
  if (DCP_RC6 == nullptr) throw EHVRegistryError("Komponenta DCP_RC6 není přiřazena");
}

// Re-keying before every value makes each value start from the same cipher state. The same text
// therefore always gives the same stored value.
void THVRegistry::InitCipher() { DCP_RC6->Init(Sha1Digest(CipherKeyText)); }

std::string THVRegistry::EncryptString(const std::string& value, int32_t /*storageVersion: one algorithm*/) {
  CheckCipher();
  InitCipher();
  // Converts to ANSI bytes, enciphers with 8-bit CFB, then applies Base64; DecryptString undoes
  // these steps in reverse order.
  return Base64Encode(DCP_RC6->EncryptCFB8bit(Utf8ToAnsi(value)));
}

std::string THVRegistry::DecryptString(const std::string& value, int32_t /*storageVersion: one algorithm*/) {
  CheckCipher();
  InitCipher();
  return AnsiToUtf8(DCP_RC6->DecryptCFB8bit(Base64Decode(value)));
}

bool THVRegistry::ReadLegacyEncryptedValue(HKEY hive, const std::string& keyPath, const std::string& valueName,
                                           std::string& value, bool deleteValue) {
  // Cleared first, so a false result always leaves value empty.
  value.clear();
  // Checked before the key is opened, so a store without a cipher fails even when the value is
  // missing.
  CheckCipher();
  TRegistry reg(env_);
  reg.SetRootKey(hive);
  // Opened with create set to false, so reading an older value never creates its key.
  if (!reg.OpenKey("\\" + keyPath, false) || !reg.ValueExists(valueName)) return false;
  const std::string data = reg.ReadBinary(valueName);
  InitCipher();
  value = AnsiToUtf8(DCP_RC6->DecryptCBC(data));
  // Deleted only after a successful decipher, so a failed read leaves the older value in place.
  if (deleteValue) reg.DeleteValue(valueName);
  return true;
}

void THVRegistry::Load() { DoLoad(); }

void THVRegistry::DoLoad() {
  CheckCipher();
  registry_->SetRootKey(HKEY_LOCAL_MACHINE);
  // Errors here are only those of WeldersFotoDir and of creating the two keys; a damaged hive
  // is reported by the groups' loads that follow.
  try {
    std::string text;
    if (registry_->OpenKey(std::string("\\") + kProductKey, true)) text = registry_->ReadString("WeldersFotoDir");
    // Drops one trailing backslash, so "C:\Foto\" becomes "C:\Foto".
    if (!text.empty() && text.back() == '\\') text.pop_back();
    weldersFotoDir_ = text;
  } catch (const std::exception&) {
  }
  try {
    registry_->CloseKey();
    // Opened with create set to true only so that the Database key exists before the groups load.
    registry_->OpenKey(std::string("\\") + kProductKey + "\\Database", true);
    registry_->CloseKey();
  } catch (const std::exception&) {
  }
  // Not caught: a failing group stops the remaining loads and leaves isLoaded_ false.
  appRoot_->Load();
  database_->Load();
  welderFoto_->Load();
  lastDownload_->Load();
  proxy_->Load();
  isLoaded_ = true;
}

void THVRegistry::Notification(const void* component, TOperation operation) {
  // Only removals of a non-null component count; inserts are ignored.
  if (operation != opRemove || component == nullptr) return;
  if (component == Database) {
    Database = nullptr;
  } else if (component == DCP_RC6) {
    DCP_RC6 = nullptr;
  }
}
