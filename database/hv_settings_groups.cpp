/*
 * Groups of application settings, each kept under its own registry key, with their load, save and
 * copy logic. Each constructor publishes its fields by value name, so the THVRPersistent base can
 * load and save them; names the group handles itself are passed to Ignore and then read and
 * written by hand, as raw binary or through ReadEncrypted and WriteEncrypted. The database and
 * proxy Load methods also take over values stored under older names: they copy them into the
 * fields, save the new forms and only then delete the older names. AssignTo copies a group into
 * another object of the same type, the database group also into a TFIBDatabase, and calls
 * AssignError for anything else.
 */
#include "database/hv_settings_groups.h"

#include "database/fib_database.h"

namespace {

// The position of each name is the ordinal it stands for, because enumeration properties are
// written and read by index into this list; the order must match the TProtocol enumerators.
const std::vector<std::string> kProtocolNames = {"TCP", "SPX", "NamedPipe", "Local"};
const std::vector<std::string> kFtpProxyTypeNames = {
    "fpcmNone",     "fpcmUserSite",          "fpcmSite",         "fpcmOpen",
    "fpcmUserPass", "fpcmTransparent",       "fpcmUserHostFireWallID",
    "fpcmNovellBorder", "fpcmHttpProxyWithFtp", "fpcmCustomProxy"};

// Only the first `size` bytes of the image are taken; the rest of `user` stays.
void ImageToUser(const uint8_t* image, int size, TUser& user) {
  // Starting from the user's current image means a short read replaces only its first bytes; a
  // size of 0 leaves the user as it was.
  std::array<uint8_t, TUser::ImageSize> full = user.ToImage();
  for (int i = 0; i < size && i < static_cast<int>(TUser::ImageSize); ++i) full[i] = image[i];
  user = TUser::FromImage(std::string_view(reinterpret_cast<const char*>(full.data()), full.size()));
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
  Ignore("User");
}

bool THVRAppRootSettings::Load() {
  const bool result = THVRPersistent::Load();
  TRegistry& reg = Reg();
  // The leading backslash makes the path start at the hive root, not at whatever key is open.
  reg.OpenKeyReadOnly("\\" + KeyPath());
  // The value must be there and fit the 12-byte record.
  if (!reg.HasCurrentKey() || !reg.ValueExists("User")) {
    throw ERegistryException("Failed to get data for 'User'");
  }
  uint8_t image[TUser::ImageSize];
  // ReadBinaryData returns the number of bytes actually read, and only those are taken over.
  const int size = reg.ReadBinaryData("User", image, TUser::ImageSize);
  ImageToUser(image, size, User);
  return result;
}

void THVRAppRootSettings::Save() {
  TRegistry& reg = Reg();
  // The base save and the binary User value are written inside the same Update call.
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
  Ignore("DBLastUserName");
  Ignore("DBServerName");
  Ignore("DBRememberPassword");
  Ignore("DBRememberUserName");
}

bool THVRDatabaseSettings::Load() {
  const bool result = THVRPersistent::Load();
  // The extension is set after the base load, so any stored value is replaced; this happens even
  // when the load fails.
  BackupCompressExt = ".7z";
  // Older values are only taken over when the base load succeeded.
  if (!result) return result;

  bool found = false;                  // older values taken over
  std::vector<std::string> takenOver;  // deleted once the new forms are saved
  TRegistry& reg = Reg();
  reg.OpenKeyReadOnly("\\" + KeyPath());

  if (reg.ValueExists("Protocol")) {
    found = true;
    try {
      uint8_t ordinal = 0;
      // The older protocol is one byte holding the ordinal, cast without a range check.
      reg.ReadBinaryData("Protocol", &ordinal, 1);
      DBProtocol = static_cast<TProtocol>(ordinal);
      takenOver.push_back("Protocol");
    } catch (const std::exception&) {
      // The value stays where it is.
    }
  }
  if (reg.ValueExists("RememberLogin")) {
    found = true;
    try {
      // Only a DWORD is read, and only its low byte decides the flag; the older name is queued for
      // deletion whatever its type or whether the read failed.
      if (reg.GetDataType("RememberLogin") == REG_DWORD) {
        DBRememberLogin = (reg.ReadInteger("RememberLogin") & 0xFF) != 0;
      }
    } catch (const std::exception&) {
      DBRememberLogin = false;
    }
    takenOver.push_back("RememberLogin");
  }

  // A value under the older encrypted name wins and is queued for deletion; without one, the new
  // encrypted property is read instead.
  auto takeOverEnciphered = [&](const char* olderName, const char* propertyName, std::string& field) {
    std::string text;
    if (Registry()->ReadLegacyEncryptedValue(Hive(), KeyPath(), olderName, text, false)) {
      field = text;
      found = true;
      takenOver.push_back(olderName);
    } else {
      ReadEncrypted(propertyName);
    }
  };

  takeOverEnciphered("ServerName", "DBServerName", DBServerName);
  // Whichever way the protocol was loaded, Local becomes TCP to localhost: a database that Local
  // would have passed bare is then opened as "localhost:" plus its path.
  if (DBProtocol == Local) {
    DBProtocol = TCP;
    DBServerName = "localhost";
  }
  // The key is opened again before the older LastUser value is read straight from reg.
  reg.OpenKeyReadOnly("\\" + KeyPath());
  if (reg.ValueExists("LastUser")) {
    found = true;
    try {
      DBLastUserName = reg.ReadString("LastUser");
      takenOver.push_back("LastUser");
    } catch (const std::exception&) {
    }
  } else {
    ReadEncrypted("DBLastUserName");
  }
  takeOverEnciphered("RememberPassword", "DBRememberPassword", DBRememberPassword);
  takeOverEnciphered("RememberUserName", "DBRememberUserName", DBRememberUserName);

  // Save runs before the deletion, so if it throws, the older values are still there for the next
  // load to take over.
  if (found) {
    Save();
    reg.Update([&] {
      // The key is opened writable, created if missing, because it was last opened read-only.
      reg.OpenKey("\\" + KeyPath(), true);
      for (const std::string& name : takenOver) reg.DeleteValue(name);
    });
  }
  return result;
}

void THVRDatabaseSettings::Save() {
  TRegistry& reg = Reg();
  reg.Update([&] {
    THVRPersistent::Save();
    WriteEncrypted("DBServerName");
    WriteEncrypted("DBLastUserName");
    WriteEncrypted("DBRememberPassword");
    WriteEncrypted("DBRememberUserName");
  });
}

// For server "srv" and database "db": TCP gives "srv:db", SPX "srv@db", NamedPipe "\\srv\db", and
// Local or any other protocol the database path alone.
std::string THVRDatabaseSettings::BuildConnectionString(TProtocol protocol, const std::string& serverName,
                                                        const std::string& database) {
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

// The same connection form as GetConnectionString, built around a fixed database name.
std::string THVRDatabaseSettings::GetDatabaseName() const {
  return BuildConnectionString(DBProtocol, DBServerName, "VARNEXQK");
}

void THVRDatabaseSettings::AssignTo(TPersistent& target) const {
  if (auto* other = dynamic_cast<THVRDatabaseSettings*>(&target)) {
    other->BackupCompressExt = BackupCompressExt;
    other->DBProtocol = DBProtocol;
    other->DBServerName = DBServerName;
    other->DBLastUserName = DBLastUserName;
    other->DBRememberLogin = DBRememberLogin;
    other->DBRememberPassword = DBRememberPassword;
    other->DBRememberUserName = DBRememberUserName;
  } else if (auto* fib = dynamic_cast<TFIBDatabase*>(&target)) {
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
  // PrintFoto has no field to point at, so it is published with getter and setter closures over
  // PrintFoto and SetPrintFoto.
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
  // The target's PrintFoto is set to true, not copied from this object.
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
  Ignore("FTPProxyPassword");
  Ignore("FTPProxyUserName");
  Ignore("HTTPProxyPassword");
  Ignore("HTTPProxyUserName");
}

bool THVRProxySettings::Load() {
  const bool result = THVRPersistent::Load();
  if (!result) return result;

  bool found = false;
  std::vector<std::string> takenOver;
  TRegistry& reg = Reg();
  reg.OpenKeyReadOnly("\\" + KeyPath());
  // A value under the older Proxy name also turns the HTTP proxy on.
  if (reg.ValueExists("Proxy")) {
    HTTPProxyServer = reg.ReadString("Proxy");
    HTTPUseProxy = true;
    takenOver.push_back("Proxy");
    found = true;
  }
  if (reg.ValueExists("ProxyPort")) {
    // An unreadable port becomes 0, and the older value is deleted all the same.
    try {
      HTTPProxyPort = reg.ReadInteger("ProxyPort");
    } catch (const ERegistryException&) {
      HTTPProxyPort = 0;
    }
    takenOver.push_back("ProxyPort");
    found = true;
  }
  auto takeOverEnciphered = [&](const char* olderName, const char* propertyName, std::string& field) {
    std::string text;
    if (Registry()->ReadLegacyEncryptedValue(Hive(), KeyPath(), olderName, text, false)) {
      field = text;
      found = true;
      takenOver.push_back(olderName);
    } else {
      ReadEncrypted(propertyName);
    }
  };
  // Only the HTTP credentials have older names to take over; the FTP ones are read from their
  // encrypted form alone.
  takeOverEnciphered("UserName", "HTTPProxyUserName", HTTPProxyUserName);
  takeOverEnciphered("Password", "HTTPProxyPassword", HTTPProxyPassword);
  ReadEncrypted("FTPProxyPassword");
  ReadEncrypted("FTPProxyUserName");

  // As in the database group, the new forms are saved before the older names are deleted.
  if (found) {
    Save();
    reg.Update([&] {
      reg.OpenKey("\\" + KeyPath(), true);
      for (const std::string& name : takenOver) reg.DeleteValue(name);
    });
  }
  return result;
}

void THVRProxySettings::Save() {
  TRegistry& reg = Reg();
  reg.Update([&] {
    THVRPersistent::Save();
    // These four names are ignored by the base save, so they are written encrypted here inside the
    // same Update.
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
