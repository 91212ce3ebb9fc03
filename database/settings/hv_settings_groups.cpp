/*
 * Gives five settings groups their published values and adds the extra handling some of them need:
 * a binary user image for the root group, and encrypted values plus the take-over of older value
 * names for the database and proxy groups. Each constructor publishes fields under value names so
 * the base THVRPersistent Load and Save handle them, and each name passed to Ignore is one the
 * group's own Load and Save handle. Overridden Load calls the base load first and reads the extras
 * afterwards. Overridden Save wraps the base save and the extra writes in one reg.Update. AssignTo
 * copies fields between groups of the same class.
 */
#include "database/settings/hv_settings_groups.h"

#include <functional>

#include "database/settings/fib_database.h"

namespace {

// The index of each name equals the TProtocol ordinal it stands for, e.g. NamedPipe = 2 pairs with
// "NamedPipe", so reordering this list changes which value a stored name loads as.
const std::vector<std::string> kProtocolNames = {"TCP", "SPX", "NamedPipe", "Local"};
// Listed in the order of TIdFtpProxyType, so a name's index is the enum's ordinal, e.g. fpcmOpen =
// 3.
const std::vector<std::string> kFtpProxyTypeNames = {
    "fpcmNone",     "fpcmUserSite",          "fpcmSite",         "fpcmOpen",
    "fpcmUserPass", "fpcmTransparent",       "fpcmUserHostFireWallID",
    "fpcmNovellBorder", "fpcmHttpProxyWithFtp", "fpcmCustomProxy"};

// Only the first `size` bytes of the image are taken; the rest of `user` stays.
void ImageToUser(const uint8_t* image, int size, TUser& user) {
  // Starts from the user's current image so bytes past `size` keep their values; the loop also
  // stops at ImageSize, and a `size` of zero or less copies nothing.
  std::array<uint8_t, TUser::ImageSize> full = user.ToImage();
  for (int i = 0; i < size && i < static_cast<int>(TUser::ImageSize); ++i) full[i] = image[i];
  user = TUser::FromImage(std::string_view(reinterpret_cast<const char*>(full.data()), full.size()));
}

// A value name an older version wrote in a group's key, and how it becomes the new form.
struct OlderValue {
  // What a registry error while reading a plain older value means.
  enum class Failure {
    Raise,  // the load fails
    Keep,   // the older value stays for the next load, the property as it was
    Reset,  // the property gets `reset`, and the older value is deleted
  };

  // The value name in the group's key; it is also the name deleted once the value has been taken
  // over.
  const char* name = nullptr;
  // A plain older value: sets the property from it (the group's key is open in `reg`).
  std::function<void(TRegistry& reg)> read = {};
  // An older value in the older enciphered binary form: the property's field. Instead of `read`.
  std::string* enciphered = nullptr;
  // Read in its new enciphered form when the older value is absent (null: nothing read).
  const char* property = nullptr;
  // Raise is the default, so an entry that must not fail the load has to choose Keep or Reset.
  Failure onFailure = Failure::Raise;
  // Called only for Reset, so only entries with that choice need it.
  std::function<void()> reset = {};
};

// Takes over the group's older values, in the order given, then lets `afterReading` (may be
// empty) mend what was read. When any older value was there, the group is saved in its new form,
// and only then are the values taken over deleted.
void TakeOverOlderValues(THVRPersistent& group, TRegistry& reg, const std::vector<OlderValue>& olderValues,
                         const std::function<void()>& afterReading = {}) {
  // Set as soon as a plain value exists, even when its read fails and Keep leaves it undeleted;
  // the group is then still saved.
  bool found = false;
  std::vector<std::string> takenOver;
  const std::string key = "\\" + group.KeyPath();
  bool keyOpen = false;
  for (const OlderValue& older : olderValues) {
    // Enciphered entries go through the registry object's legacy reader, not through `reg`.
    if (older.enciphered != nullptr) {
      std::string text;
      if (group.Registry()->ReadLegacyEncryptedValue(group.Hive(), group.KeyPath(), older.name, text, false)) {
        *older.enciphered = text;
        found = true;
        takenOver.push_back(older.name);
      } else if (older.property != nullptr) {
        group.ReadEncrypted(older.property);
      }
      keyOpen = false;  // the key is read again, with what the cipher reads may have changed
      continue;
    }
    // Opened once and shared by the plain entries that follow, until an enciphered entry forces a
    // reopen.
    if (!keyOpen) {
      reg.OpenKeyReadOnly(key);
      keyOpen = true;
    }
    // An absent plain value neither counts as found nor gets deleted; when the entry names a
    // property, that property is read in its new encrypted form instead.
    if (!reg.ValueExists(older.name)) {
      if (older.property != nullptr) group.ReadEncrypted(older.property);
      continue;
    }
    found = true;
    // With Keep the name stays out of `takenOver`, so the value is kept. With Reset the property
    // is reset and the name is still deleted.
    try {
      older.read(reg);
    } catch (const ERegistryException&) {
      if (older.onFailure == OlderValue::Failure::Raise) throw;
      if (older.onFailure == OlderValue::Failure::Keep) continue;
      older.reset();
    }
    takenOver.push_back(older.name);
  }
  // Runs whether or not anything older was found, so its mending applies after every successful
  // base load.
  if (afterReading) afterReading();
  // No older value: nothing is saved or deleted, and the store is left untouched.
  if (!found) return;
  group.Save();
  // The key was opened read-only above, so it is opened again for the deletions, which run in
  // their own update after Save.
  reg.Update([&] {
    reg.OpenKey(key, true);
    for (const std::string& name : takenOver) reg.DeleteValue(name);
  });
}

}  // namespace

// Root group

THVRAppRootSettings::THVRAppRootSettings(THVRegistry* registry, const std::vector<std::string>* ignoreList,
                                         std::string keyPath, HKEY hive)
    : THVRPersistent(registry, ignoreList, std::move(keyPath), hive) {
  Publish(PublishText("AppDir", &AppDir));
  Publish(PublishText("BckDir", &BckDir));
  Publish(PublishText("ExpDir", &ExpDir));
  Publish(PublishText("WeldersFotoDir", &WeldersFotoDir));
  // "User" is read and written as binary by Load and Save, not as a published value.
  Ignore("User");
}

bool THVRAppRootSettings::Load() {
  // The base result is returned, but only if "User" can be read below; a missing value raises
  // after the published values are already loaded.
  const bool result = THVRPersistent::Load();
  TRegistry& reg = Reg();
  reg.OpenKeyReadOnly("\\" + KeyPath());
  // The value must be there and fit the 12-byte record.
  if (!reg.HasCurrentKey() || !reg.ValueExists("User")) {
    throw ERegistryException("Failed to get data for 'User'");
  }
  uint8_t image[TUser::ImageSize];
  // The byte count actually read goes to ImageToUser, so a shorter value overwrites only the
  // leading bytes of User.
  const int size = reg.ReadBinaryData("User", image, TUser::ImageSize);
  ImageToUser(image, size, User);
  return result;
}

void THVRAppRootSettings::Save() {
  TRegistry& reg = Reg();
  // The base values and the binary image are written inside one update.
  reg.Update([&] {
    THVRPersistent::Save();
    const auto image = User.ToImage();
    reg.WriteBinaryData("User", image.data(), static_cast<int>(image.size()));
  });
}

void THVRAppRootSettings::AssignTo(TPersistent& target) const {
  auto* root = dynamic_cast<THVRAppRootSettings*>(&target);
  if (root == nullptr) AssignError(target);
  root->AppDir = AppDir;
  root->BckDir = BckDir;
  root->ExpDir = ExpDir;
  root->User = User;
}

// Database group

THVRDatabaseSettings::THVRDatabaseSettings(THVRegistry* registry, const std::vector<std::string>* ignoreList,
                                           std::string keyPath, HKEY hive)
    : THVRPersistent(registry, ignoreList, std::move(keyPath), hive) {
  Publish(PublishText("BackupCompressExt", &BackupCompressExt));
  Publish(PublishEnumeration("DBProtocol", &DBProtocol, kProtocolNames));
  Publish(PublishText("DBServerName", &DBServerName));
  Publish(PublishText("DBLastUserName", &DBLastUserName));
  Publish(PublishBoolean("DBRememberLogin", &DBRememberLogin));
  Publish(PublishText("DBRememberPassword", &DBRememberPassword));
  Publish(PublishText("DBRememberUserName", &DBRememberUserName));
  Publish(PublishDateTime("DBLastRVKCheck", &DBLastRVKCheck));
  // These four are read and written in encrypted form by Load and Save rather than by the base.
  Ignore("DBLastUserName");
  Ignore("DBServerName");
  Ignore("DBRememberPassword");
  Ignore("DBRememberUserName");
}

bool THVRDatabaseSettings::Load() {
  const bool result = THVRPersistent::Load();
  // Set after the base load, so any stored value for this name is replaced on every load.
  BackupCompressExt = ".7z";
  // A failed base load skips the take-over and the Local mending.
  if (!result) return result;

  using Failure = OlderValue::Failure;
  // Order matters here: "Protocol" is read before the mending step, and each enciphered entry
  // makes the next plain entry reopen the key.
  TakeOverOlderValues(
      *this, Reg(),
      {
          {.name = "Protocol",
           .read =
               [this](TRegistry& reg) {
                 uint8_t ordinal = 0;
                 // A single byte is taken as the ordinal, e.g. 2 becomes NamedPipe.
                 reg.ReadBinaryData("Protocol", &ordinal, 1);
                 DBProtocol = static_cast<TProtocol>(ordinal);
               },
           .onFailure = Failure::Keep},
          {.name = "RememberLogin",
           .read =
               [this](TRegistry& reg) {
                 // Only a REG_DWORD counts, and only its low byte, so 0x100 gives false. A value
                 // of another type is still deleted without changing the property.
                 if (reg.GetDataType("RememberLogin") == REG_DWORD) {
                   DBRememberLogin = (reg.ReadInteger("RememberLogin") & 0xFF) != 0;
                 }
               },
           .onFailure = Failure::Reset,
           .reset = [this] { DBRememberLogin = false; }},
          {.name = "ServerName", .enciphered = &DBServerName, .property = "DBServerName"},
          {.name = "LastUser",
           .read = [this](TRegistry& reg) { DBLastUserName = reg.ReadString("LastUser"); },
           .property = "DBLastUserName",
           .onFailure = Failure::Keep},
          {.name = "RememberPassword", .enciphered = &DBRememberPassword, .property = "DBRememberPassword"},
          {.name = "RememberUserName", .enciphered = &DBRememberUserName, .property = "DBRememberUserName"},
      },
      [this] {
        // A local connection is a TCP connection to this computer.
        if (DBProtocol == Local) {
          // Whether Local came from the older "Protocol" or from the new value, the group ends up
          // on TCP to "localhost". This is stored only when an older value triggers a save.
          DBProtocol = TCP;
          DBServerName = "localhost";
        }
      });
  return result;
}

void THVRDatabaseSettings::Save() {
  TRegistry& reg = Reg();
  reg.Update([&] {
    // The encrypted values are written after the base save, inside the same update.
    THVRPersistent::Save();
    WriteEncrypted("DBServerName");
    WriteEncrypted("DBLastUserName");
    WriteEncrypted("DBRememberPassword");
    WriteEncrypted("DBRememberUserName");
  });
}

std::string THVRDatabaseSettings::BuildConnectionString(TProtocol protocol, const std::string& serverName,
                                                        const std::string& database) {
  // E.g. server "srv" and database "db": TCP gives "srv:db", SPX "srv@db", NamedPipe "\\srv\db",
  // and Local gives just "db".
  switch (protocol) {
    case TCP:
      return serverName + ":" + database;
    case SPX:
      return serverName + "@" + database;
    case NamedPipe:
      return "\\\\" + serverName + "\\" + database;
    default:
      return database;
  }
}

std::string THVRDatabaseSettings::GetConnectionString(const std::string& database) const {
  return BuildConnectionString(DBProtocol, DBServerName, database);
}

std::string THVRDatabaseSettings::GetDatabaseName() const {
  // Uses the fixed alias, so the stored protocol and server alone decide the target.
  return BuildConnectionString(DBProtocol, DBServerName, "VARNEXQK");
}

void THVRDatabaseSettings::AssignTo(TPersistent& target) const {
  // A same-class target gets every field except DBLastRVKCheck.
  if (auto* other = dynamic_cast<THVRDatabaseSettings*>(&target)) {
    other->BackupCompressExt = BackupCompressExt;
    other->DBProtocol = DBProtocol;
    other->DBServerName = DBServerName;
    other->DBLastUserName = DBLastUserName;
    other->DBRememberLogin = DBRememberLogin;
    other->DBRememberPassword = DBRememberPassword;
    other->DBRememberUserName = DBRememberUserName;
  } else if (auto* fib = dynamic_cast<TFIBDatabase*>(&target)) {
    // A TFIBDatabase target gets the connection target and the character set instead of the
    // fields.
    fib->DBName = GetDatabaseName();
    fib->ConnectParams["CharSet"] = GetCharset();
  } else {
    AssignError(target);
  }
}

// Photo group

THVRWelderFotoSettings::THVRWelderFotoSettings(THVRegistry* registry, const std::vector<std::string>* ignoreList,
                                               std::string keyPath, HKEY hive)
    : THVRPersistent(registry, ignoreList, std::move(keyPath), hive) {
  Publish(PublishText("BlackPrinter", &BlackPrinter));
  Publish(PublishText("ColorPrinter", &ColorPrinter));
  Publish(PublishInteger("EN13133FotoLeft", &EN13133FotoLeft));
  Publish(PublishInteger("EN13133FotoTop", &EN13133FotoTop));
  Publish(PublishInteger("EN1418FotoLeft", &EN1418FotoLeft));
  Publish(PublishInteger("EN1418FotoTop", &EN1418FotoTop));
  Publish(PublishInteger("EN17660FotoLeft", &EN17660FotoLeft));
  Publish(PublishInteger("EN17660FotoTop", &EN17660FotoTop));
  Publish(PublishInteger("EN287FotoLeft", &EN287FotoLeft));
  Publish(PublishInteger("EN287FotoTop", &EN287FotoTop));
  Publish(PublishInteger("EN13067PrintLeft", &EN13067PrintLeft));
  Publish(PublishInteger("EN13067PrintTop", &EN13067PrintTop));
  // Published through the getter and setter rather than a field pointer; loading calls
  // SetPrintFoto with the stored boolean.
  Publish(TPublishedProperty{"PrintFoto", TPropertyKind::Boolean, {}, [this] { return TPropertyValue(PrintFoto()); },
                             [this](const TPropertyValue& v) { SetPrintFoto(std::get<bool>(v)); }});
}

void THVRWelderFotoSettings::AssignTo(TPersistent& target) const {
  auto* other = dynamic_cast<THVRWelderFotoSettings*>(&target);
  if (other == nullptr) AssignError(target);
  other->BlackPrinter = BlackPrinter;
  other->ColorPrinter = ColorPrinter;
  other->EN13133FotoLeft = EN13133FotoLeft;
  other->EN13133FotoTop = EN13133FotoTop;
  other->EN1418FotoLeft = EN1418FotoLeft;
  other->EN1418FotoTop = EN1418FotoTop;
  other->EN17660FotoLeft = EN17660FotoLeft;
  other->EN17660FotoTop = EN17660FotoTop;
  other->EN287FotoLeft = EN287FotoLeft;
  other->EN287FotoTop = EN287FotoTop;
  other->EN13067PrintLeft = EN13067PrintLeft;
  other->EN13067PrintTop = EN13067PrintTop;
  // The target's print flag is set to true rather than copied.
  other->SetPrintFoto(true);
}

// Last-download group

THVRLastFTPExportDownload::THVRLastFTPExportDownload(THVRegistry* registry,
                                                     const std::vector<std::string>* ignoreList, std::string keyPath,
                                                     HKEY hive)
    : THVRPersistent(registry, ignoreList, std::move(keyPath), hive) {
  Publish(PublishText("SrcDir", &SrcDir));
  Publish(PublishText("SrcFileName", &SrcFileName));
  Publish(PublishText("DestFileName", &DestFileName));
  Publish(PublishBoolean("DownloadDone", &DownloadDone));
}

// Copies all four published fields; a target of another class goes to AssignError.
void THVRLastFTPExportDownload::AssignTo(TPersistent& target) const {
  auto* other = dynamic_cast<THVRLastFTPExportDownload*>(&target);
  if (other == nullptr) AssignError(target);
  other->SrcDir = SrcDir;
  other->SrcFileName = SrcFileName;
  other->DestFileName = DestFileName;
  other->DownloadDone = DownloadDone;
}

// Proxy group

THVRProxySettings::THVRProxySettings(THVRegistry* registry, const std::vector<std::string>* ignoreList,
                                     std::string keyPath, HKEY hive)
    : THVRPersistent(registry, ignoreList, std::move(keyPath), hive) {
  Publish(PublishBoolean("FTPPassiveMode", &FTPPassiveMode));
  Publish(PublishInteger("FTPProxyPort", &FTPProxyPort));
  Publish(PublishText("FTPProxyServer", &FTPProxyServer));
  Publish(PublishText("FTPProxyPassword", &FTPProxyPassword));
  Publish(PublishText("FTPProxyUserName", &FTPProxyUserName));
  Publish(PublishEnumeration("FTPProxyType", &FTPProxyType, kFtpProxyTypeNames));
  Publish(PublishInteger("HTTPProxyPort", &HTTPProxyPort));
  Publish(PublishText("HTTPProxyServer", &HTTPProxyServer));
  Publish(PublishText("HTTPProxyPassword", &HTTPProxyPassword));
  Publish(PublishText("HTTPProxyUserName", &HTTPProxyUserName));
  Publish(PublishBoolean("HTTPUseProxy", &HTTPUseProxy));
  // The four user names and passwords are handled in encrypted form by Load and Save.
  Ignore("FTPProxyPassword");
  Ignore("FTPProxyUserName");
  Ignore("HTTPProxyPassword");
  Ignore("HTTPProxyUserName");
}

bool THVRProxySettings::Load() {
  const bool result = THVRPersistent::Load();
  if (!result) return result;

  // The FTP credentials have no older names, so they are read straight from their encrypted form.
  ReadEncrypted("FTPProxyPassword");
  ReadEncrypted("FTPProxyUserName");
  const std::vector<OlderValue> olderValues = {
      {.name = "Proxy",
       .read =
           [this](TRegistry& reg) {
             // An older "Proxy" value also turns the HTTP proxy on. A read error for it fails the
             // load, because Raise is the default.
             HTTPProxyServer = reg.ReadString("Proxy");
             HTTPUseProxy = true;
           }},
      {.name = "ProxyPort",
       .read = [this](TRegistry& reg) { HTTPProxyPort = reg.ReadInteger("ProxyPort"); },
       .onFailure = OlderValue::Failure::Reset,
       .reset = [this] { HTTPProxyPort = 0; }},
      {.name = "UserName", .enciphered = &HTTPProxyUserName, .property = "HTTPProxyUserName"},
      {.name = "Password", .enciphered = &HTTPProxyPassword, .property = "HTTPProxyPassword"},
  };
  // Runs only after a successful base load, so an older value can override what the base just
  // read.
  TakeOverOlderValues(*this, Reg(), olderValues);
  return result;
}

void THVRProxySettings::Save() {
  TRegistry& reg = Reg();
  reg.Update([&] {
    // The encrypted credentials are written after the base save, inside the same update.
    THVRPersistent::Save();
    WriteEncrypted("HTTPProxyUserName");
    WriteEncrypted("HTTPProxyPassword");
    WriteEncrypted("FTPProxyUserName");
    WriteEncrypted("FTPProxyPassword");
  });
}

void THVRProxySettings::AssignTo(TPersistent& target) const {
  auto* other = dynamic_cast<THVRProxySettings*>(&target);
  if (other == nullptr) AssignError(target);
  other->FTPPassiveMode = FTPPassiveMode;
  other->FTPProxyPort = FTPProxyPort;
  other->FTPProxyServer = FTPProxyServer;
  other->FTPProxyPassword = FTPProxyPassword;
  other->FTPProxyUserName = FTPProxyUserName;
  other->FTPProxyType = FTPProxyType;
  other->HTTPProxyPort = HTTPProxyPort;
  other->HTTPProxyServer = HTTPProxyServer;
  other->HTTPProxyPassword = HTTPProxyPassword;
  other->HTTPProxyUserName = HTTPProxyUserName;
  other->HTTPUseProxy = HTTPUseProxy;
}
