#pragma once
// The settings store: a component that owns the five settings groups, the value cipher that
// protects remembered passwords, user names, the server name and proxy credentials, and the
// reader of the older binary form of those values.
//
// Enciphered form of a text value (what the REG_SZ value holds):
//   MIME-Base64( Base64( RC6-CFB-8( ANSI bytes of the text ) ) )
// with the key SHA-1(UTF-8 of CipherKeyText), the initial vector RC6 of a zero block, and the
// cipher set up afresh for every value. The older binary form (REG_BINARY) is RC6-CBC of the
// ANSI bytes with the same key and initial vector.

#include <memory>
#include <string>
#include <vector>

#include "database/settings/persistent.h"
#include "database/settings/published_property.h"
#include "platform/base/exceptions.h"
#include "platform/win/registry.h"

class TDCP_rc6;
class TFIBDatabase;
class THVRegistry;
class THVRAppRootSettings;
class THVRDatabaseSettings;
class THVRWelderFotoSettings;
class THVRLastFTPExportDownload;
class THVRProxySettings;

// The store's own errors, with the bare message text.
class EHVRegistryError : public Exception {
 public:
  using Exception::Exception;
};

// The default of CipherKeyText: the setting VARNEX_CIPHER_KEY_TEXT, default "5$9):!~#^".
// Every program that shares the registry keys must use the same key text.
std::string DefaultCipherKeyText();

// Base of the settings groups: the published properties of one registry key.
class THVRPersistent : public TPersistent {
 public:
  // `ignoreList` (may be null) replaces the class's own ignore list by a copy of it.
  THVRPersistent(THVRegistry* registry, const std::vector<std::string>* ignoreList, std::string keyPath, HKEY hive);
  ~THVRPersistent() override;

  // Reads StorageVersion and every published property outside the ignore list; true when the
  // group's key existed.
  virtual bool Load();
  // Writes StorageVersion 1 and every published property outside the ignore list.
  virtual void Save();

  // One text property through the value cipher. Reading a missing value leaves the property.
  void ReadEncrypted(const std::string& propertyName);
  void WriteEncrypted(const std::string& propertyName);

  // Raises Exception "Není přiřazena komponenta FRegistry" when the group has no store.
  void CheckRegistry() const;
  void DoDecryptValue(std::string& value);
  void DoEncryptValue(std::string& value);

  int32_t StorageVersion = 0;

  const std::string& KeyPath() const { return keyPath_; }
  HKEY Hive() const { return hive_; }
  THVRegistry* Registry() const { return registry_; }
  void SetRegistry(THVRegistry* registry) { registry_ = registry; }
  const std::vector<std::string>& IgnoreList() const { return ignoreList_; }
  const std::vector<TPublishedProperty>& Properties() const { return properties_; }
  const TPublishedProperty& Property(const std::string& name) const;

 protected:
  void Publish(TPublishedProperty property) { properties_.push_back(std::move(property)); }
  // Adds to the class's ignore list; nothing when the creator gave a list of its own.
  void Ignore(const std::string& name) {
    if (!ignoreListGiven_) ignoreList_.push_back(name);
  }
  bool Ignored(const std::string& name) const;
  // The accessor of the group's hive, writes to which are saved together inside Update.
  TRegistry& Reg();

 private:
  std::vector<std::string> ignoreList_;
  THVRegistry* registry_;
  HKEY hive_;
  std::string keyPath_;
  std::vector<TPublishedProperty> properties_;
  std::unique_ptr<TRegistry> reg_;
  bool ignoreListGiven_ = false;
};

enum TOperation { opInsert, opRemove };

class THVRegistry {
 public:
  // `env` (null: the file-backed default) is where every group and accessor of this store reads
  // and writes.
  explicit THVRegistry(RegistryEnv* env = nullptr);
  ~THVRegistry();
  THVRegistry(const THVRegistry&) = delete;
  THVRegistry& operator=(const THVRegistry&) = delete;

  // Not owned.
  TFIBDatabase* Database = nullptr;
  bool UpdateAppDir = false;
  TDCP_rc6* DCP_RC6 = nullptr;
  std::string CipherKeyText = DefaultCipherKeyText();

  THVRAppRootSettings& AppRootSettings() const { return *appRoot_; }
  THVRDatabaseSettings& DatabaseSettings() const { return *database_; }
  THVRWelderFotoSettings& WelderFotoSettings() const { return *welderFoto_; }
  THVRLastFTPExportDownload& LastFTPExportDownload() const { return *lastDownload_; }
  THVRProxySettings& ProxySettings() const { return *proxy_; }
  const std::string& WeldersFotoDir() const { return weldersFotoDir_; }
  bool IsLoaded() const { return isLoaded_; }

  void Load();

  std::string EncryptString(const std::string& value, int32_t storageVersion);
  std::string DecryptString(const std::string& value, int32_t storageVersion);

  // Reads a REG_BINARY value of the older enciphered form into `value`; false (and `value`
  // empty) when the key or the value does not exist. With `deleteValue` the value is deleted.
  bool ReadLegacyEncryptedValue(HKEY hive, const std::string& keyPath, const std::string& valueName,
                                std::string& value, bool deleteValue);

  // Raises EHVRegistryError "Komponenta DCP_RC6 není přiřazena" without a cipher component.
  void CheckCipher() const;

  // A component that goes away: references to it are cleared.
  void Notification(const void* component, TOperation operation);

  RegistryEnv* Env() const { return env_; }

 private:
  void DoLoad();
  void InitCipher();

  RegistryEnv* env_;
  std::unique_ptr<TRegistry> registry_;
  bool isLoaded_ = false;
  std::string weldersFotoDir_;
  std::unique_ptr<THVRAppRootSettings> appRoot_;
  std::unique_ptr<THVRDatabaseSettings> database_;
  std::unique_ptr<THVRWelderFotoSettings> welderFoto_;
  std::unique_ptr<THVRLastFTPExportDownload> lastDownload_;
  std::unique_ptr<THVRProxySettings> proxy_;
};
