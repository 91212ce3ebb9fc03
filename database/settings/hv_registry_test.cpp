/*
 * Checks the settings store against an in-memory hive. FaultyEnv sits between the store and the
 * hive to count saves and fail them on request. Fixture helpers write raw values, read them back
 * from a snapshot, build the older CBC form and build the current stored form. The tests cover
 * round trips and the stored form of every kind of value, lenient and failing reads, the takeover
 * of older value names, stores without a cipher or groups without a store, and Assign. They also
 * cover the date text, connection strings and a damaged hive file.
 */
#include "database/settings/hv_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/settings/fib_database.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/base64.h"
#include "platform/base/text_encoding.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/crypto/sha1_digest.h"
#include "platform/win/locale.h"
#include "tools/testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;

const std::string kDatabaseKey = "Software\\Halbek\\VarnexQK\\Database";
const std::string kProxyKey = "Software\\Halbek\\VarnexQK\\Internet";

// Counts the saves that reach the hive; fails them on request.
class FaultyEnv : public ForwardingRegistryEnv {
 public:
  using ForwardingRegistryEnv::ForwardingRegistryEnv;
  // Counts every attempt, failed ones included, before deciding whether to fail it.
  void UpdateHive(HKEY root, const std::function<void(RegHive&)>& change) override {
    ++saves;
    if (failSaves) throw ERegistryException("Failed to save the hive");
    ForwardingRegistryEnv::UpdateHive(root, change);
  }
  int saves = 0;
  bool failSaves = false;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  // The Czech locale fixes the date text form, for example 45000.5 is written as "15.03.2023
  // 12:00:00".
  SettingsStoreTest() {
    store_.DCP_RC6 = &cipher_;
    SetThreadLocale(LANG_CZECH_LCID);  // as the programs set it up at start
    GetFormatSettings();
  }

  // Writes straight into mem_, so setup writes are neither counted nor failed by FaultyEnv.
  void WriteValue(HKEY hive, const std::string& key, const std::string& name, RegValueKind kind,
                  const std::string& data) {
    mem_.UpdateHive(hive, [&](RegHive& h) { RegHive::SetValue(h.CreateKey(key), name, kind, data); });
  }
  // snapshot_ keeps the loaded hive alive, so the returned pointer stays valid until the next
  // call.
  const RegValue* Value(HKEY hive, const std::string& key, const std::string& name) {
    snapshot_ = mem_.LoadHive(hive);
    const RegKey* k = snapshot_.FindKey(key);
    return k == nullptr ? nullptr : RegHive::FindValue(*k, name);
  }
  // The older binary form: RC6-CBC of the ANSI bytes under the store's key.
  std::string LegacyBinary(const std::string& text) {
    TDCP_rc6 c;
    c.Init(Sha1Digest(store_.CipherKeyText));
    const std::string plain = Utf8ToAnsi(text);
    std::string out;
    std::array<uint8_t, 16> prev = c.InitialVector(), block{};
    size_t i = 0;
    for (; i + 16 <= plain.size(); i += 16) {
      for (int k = 0; k < 16; ++k) block[k] = static_cast<uint8_t>(plain[i + k]) ^ prev[k];
      c.EncryptBlock(block.data(), prev.data());
      out.append(reinterpret_cast<const char*>(prev.data()), 16);
    }
    c.EncryptBlock(prev.data(), block.data());
    for (size_t k = 0; i + k < plain.size(); ++k) out += static_cast<char>(plain[i + k] ^ block[k]);
    return out;
  }
  std::string StoredForm(const std::string& text) {
    // Adds the same outer MIME layer that WriteEncrypted adds; the version argument does not
    // change the result.
    return MimeBase64Encode(store_.EncryptString(text, 1));
  }
  void WriteUser() {
    // Twelve bytes, the size of the User record that the root group needs before a store-wide Load
    // can succeed.
    WriteValue(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK", "User", REG_BINARY, std::string(12, '\0'));
  }

  TDCP_rc6 cipher_;
  MemRegistryEnv mem_;
  FaultyEnv env_{&mem_};
  THVRegistry store_{&env_};
  RegHive snapshot_;
};

TEST_F(SettingsStoreTest, GroupsSaveAndLoadEveryValue) {
  THVRDatabaseSettings& db = store_.DatabaseSettings();
  db.DBProtocol = NamedPipe;
  db.DBServerName = "server\\inst";
  db.DBLastUserName = "Novák";
  db.DBRememberLogin = true;
  db.DBRememberPassword = "heslo \"s\" mezerou";
  db.DBRememberUserName = "SYSDBA";
  db.DBLastRVKCheck = 45000.5;
  // Saved, but a later load resets it to ".7z".
  db.BackupCompressExt = ".zip";
  db.Save();
  THVRProxySettings& proxy = store_.ProxySettings();
  proxy.FTPProxyType = fpcmHttpProxyWithFtp;
  proxy.FTPProxyUserName = "ftpuser";
  proxy.FTPProxyPassword = "ftppass";
  proxy.HTTPProxyUserName = "httpuser";
  proxy.HTTPProxyPassword = "httppass";
  proxy.HTTPProxyPort = 8080;
  proxy.FTPPassiveMode = false;
  proxy.Save();
  store_.AppRootSettings().AppDir = "/opt/varnex";
  store_.AppRootSettings().User = TUser{2, 15, -1};
  store_.AppRootSettings().Save();
  store_.LastFTPExportDownload().SrcDir = "in";
  store_.LastFTPExportDownload().DownloadDone = true;
  store_.LastFTPExportDownload().Save();

  // The forms of the values.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBProtocol")->data, "NamedPipe");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberLogin")->data, "TRUE");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBLastRVKCheck")->data, "15.03.2023 12:00:00");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "StorageVersion")->kind, REG_DWORD);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBServerName")->data, StoredForm("server\\inst"));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kProxyKey, "FTPProxyType")->data, "fpcmHttpProxyWithFtp");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kProxyKey, "HTTPProxyPort")->kind, REG_DWORD);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK", "User")->data,
            std::string("\x02\0\0\0\x0f\0\0\0\xff\xff\xff\xff", 12));
  EXPECT_NE(Value(HKEY_CURRENT_USER, "Software\\Halbek\\VarnexQK\\LastFTPDownloadExport", "SrcDir"), nullptr);
  // No secret stands in the clear anywhere in the hive.
  const std::string file = mem_.LoadHive(HKEY_LOCAL_MACHINE).Serialize();
  for (const char* secret : {"SYSDBA", "heslo", "ftppass", "httppass", "ftpuser", "httpuser", "server\\inst"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }

  // Reads mem_ directly, bypassing the counting layer, to prove that the saved values alone bring
  // back every property.
  THVRegistry other(&mem_);
  other.DCP_RC6 = &cipher_;
  other.Load();
  EXPECT_TRUE(other.IsLoaded());
  const THVRDatabaseSettings& back = other.DatabaseSettings();
  EXPECT_EQ(back.DBProtocol, NamedPipe);
  EXPECT_EQ(back.DBServerName, "server\\inst");
  EXPECT_EQ(back.DBLastUserName, "Novák");
  EXPECT_TRUE(back.DBRememberLogin);
  EXPECT_EQ(back.DBRememberPassword, "heslo \"s\" mezerou");
  EXPECT_EQ(back.DBRememberUserName, "SYSDBA");
  EXPECT_DOUBLE_EQ(back.DBLastRVKCheck, 45000.5);
  EXPECT_EQ(back.BackupCompressExt, ".7z");  // after every load
  EXPECT_EQ(back.StorageVersion, 1);
  EXPECT_EQ(other.ProxySettings().FTPProxyType, fpcmHttpProxyWithFtp);
  EXPECT_EQ(other.ProxySettings().FTPProxyUserName, "ftpuser");
  EXPECT_EQ(other.ProxySettings().FTPProxyPassword, "ftppass");
  EXPECT_EQ(other.ProxySettings().HTTPProxyUserName, "httpuser");
  EXPECT_EQ(other.ProxySettings().HTTPProxyPassword, "httppass");
  EXPECT_EQ(other.ProxySettings().HTTPProxyPort, 8080);
  EXPECT_FALSE(other.ProxySettings().FTPPassiveMode);
  EXPECT_EQ(other.AppRootSettings().AppDir, "/opt/varnex");
  EXPECT_EQ(other.AppRootSettings().User.Divize, -1);
  EXPECT_EQ(other.AppRootSettings().User.QK, 15);
  EXPECT_EQ(other.LastFTPExportDownload().SrcDir, "in");
  EXPECT_TRUE(other.LastFTPExportDownload().DownloadDone);
}

TEST_F(SettingsStoreTest, EncipheredValueForms) {
  THVRDatabaseSettings& db = store_.DatabaseSettings();
  db.DBServerName = "";
  db.DBRememberPassword = std::string(43, 'p');  // 43 bytes: a first Base64 text of 60 characters
  db.DBRememberUserName = std::string(60, 'u');  // 80 characters: the MIME layer breaks the line
  db.Save();
  // Empty text is stored as an empty value, not as an enciphered empty string.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBServerName")->data, "");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberPassword")->data.find("\r\n"), 76u);
  const std::string user = Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberUserName")->data;
  EXPECT_EQ(user.find("\r\n"), 76u);
  db.Save();  // fixed key and vector: the same text gives the same value
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberUserName")->data, user);

  // The store-wide Load below needs the User record.
  WriteUser();
  THVRegistry other(&mem_);
  other.DCP_RC6 = &cipher_;
  other.Load();
  EXPECT_EQ(other.DatabaseSettings().DBServerName, "");
  EXPECT_EQ(other.DatabaseSettings().DBRememberPassword, std::string(43, 'p'));
  EXPECT_EQ(other.DatabaseSettings().DBRememberUserName, std::string(60, 'u'));
}

TEST_F(SettingsStoreTest, StoredValueFormsAreReadLeniently) {
  struct Case {
    const char* value;
    RegValueKind kind;
    std::string data;
    const char* expect;  // the property afterwards, as text
  };
  auto dword = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::vector<Case> cases = {
      {"DBRememberLogin", REG_SZ, "yes", "1"},
      {"DBRememberLogin", REG_SZ, "Y", "1"},
      {"DBRememberLogin", REG_SZ, "true", "1"},
      {"DBRememberLogin", REG_SZ, "7", "1"},
      {"DBRememberLogin", REG_SZ, "no", "0"},
      {"DBRememberLogin", REG_SZ, "0", "0"},
      {"DBRememberLogin", REG_SZ, "maybe", "keep"},
      {"DBRememberLogin", REG_DWORD, dword(1), "1"},
      {"DBProtocol", REG_SZ, "spx", "1"},
      {"DBProtocol", REG_SZ, "2", "2"},
      {"DBProtocol", REG_SZ, "9", "keep"},
      {"DBProtocol", REG_SZ, "IPX", "keep"},
      {"DBLastRVKCheck", REG_SZ, "1.1.2000", "36526.00"},
      {"DBLastRVKCheck", REG_SZ, "1.1.2000 6:00:00", "36526.25"},
      {"DBLastRVKCheck", REG_SZ, "30.12.1899", "0.00"},
  };
  for (const Case& c : cases) {
    THVRDatabaseSettings& db = store_.DatabaseSettings();
    db.DBRememberLogin = false;
    db.DBProtocol = NamedPipe;  // stays as is when the key exists without "Protocol"
    db.DBLastRVKCheck = -1;
    // Deletes the whole tree, so each case starts from a key holding only its one value.
    mem_.UpdateHive(HKEY_LOCAL_MACHINE, [](RegHive& h) { h.DeleteKey("Software"); });
    WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, c.value, c.kind, c.data);
    db.Load();
    std::string got;
    if (std::string(c.value) == "DBRememberLogin") got = db.DBRememberLogin ? "1" : "0";
    if (std::string(c.value) == "DBProtocol") got = std::to_string(db.DBProtocol);
    if (std::string(c.value) == "DBLastRVKCheck") got = Format("%.2f", db.DBLastRVKCheck);
    std::string expect = c.expect;
    if (expect == "keep") {
      // A value that cannot be read leaves the property at its preset: false is "0", NamedPipe is
      // 2, and -1 prints as "-1.00".
      expect = std::string(c.value) == "DBRememberLogin" ? "0" : std::string(c.value) == "DBProtocol" ? "2" : "-1.00";
    }
    EXPECT_EQ(got, expect) << c.value << " = " << c.data;
  }
}

TEST_F(SettingsStoreTest, UnreadableValuesFailTheLoad) {
  // Text that is not a number fails as a conversion, while a binary value fails in the registry
  // layer.
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "FTPProxyPort", REG_SZ, "many");
  EXPECT_THROW(store_.ProxySettings().Load(), EConvertError);
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "FTPProxyPort", REG_BINARY, "xx");
  EXPECT_THROW(store_.ProxySettings().Load(), ERegistryException);
  // February 31 does not exist, so the date text fails to convert.
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBLastRVKCheck", REG_SZ, "31.2.2020");
  EXPECT_THROW(store_.DatabaseSettings().Load(), EConvertError);
}

// A key of an older version: "Protocol" = Local, binary "ServerName", clear "LastUser", and the
// binary remembered values.
TEST_F(SettingsStoreTest, OlderDatabaseValuesAreTakenOver) {
  // The single byte 3 is the older Local protocol, which is taken over as TCP with the server
  // "localhost".
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "Protocol", REG_BINARY, "\x03");
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "ServerName", REG_BINARY, LegacyBinary("oldserver"));
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "LastUser", REG_SZ, "Dvořák");
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "RememberPassword", REG_BINARY,
             LegacyBinary("twenty bytes of text"));  // one whole block and a partial one
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "RememberUserName", REG_BINARY, LegacyBinary(""));
  // The bytes 01 01 00 00 make the DWORD 257; any value other than zero becomes true.
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "RememberLogin", REG_DWORD, std::string("\x01\x01\0\0", 4));

  THVRDatabaseSettings& db = store_.DatabaseSettings();
  EXPECT_TRUE(db.Load());
  EXPECT_EQ(db.DBProtocol, TCP);
  EXPECT_EQ(db.DBServerName, "localhost");
  EXPECT_EQ(db.DBLastUserName, "Dvořák");
  EXPECT_EQ(db.DBRememberPassword, "twenty bytes of text");
  EXPECT_EQ(db.DBRememberUserName, "");
  EXPECT_TRUE(db.DBRememberLogin);
  // Each older name is deleted once its value has been taken over and saved under its new name.
  for (const char* older : {"Protocol", "ServerName", "LastUser", "RememberPassword", "RememberUserName",
                            "RememberLogin"}) {
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, older), nullptr) << older;
  }
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBServerName")->data, StoredForm("localhost"));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBLastUserName")->data, StoredForm("Dvořák"));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberPassword")->data,
            StoredForm("twenty bytes of text"));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBProtocol")->data, "TCP");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberLogin")->data, "TRUE");
}

TEST_F(SettingsStoreTest, OlderValuesStayWhenTheSaveFails) {
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "ServerName", REG_BINARY, LegacyBinary("srv"));
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "LastUser", REG_SZ, "user");
  env_.failSaves = true;
  // The takeover save fails, so the load throws and both older values are left for the next try.
  EXPECT_THROW(store_.DatabaseSettings().Load(), ERegistryException);
  EXPECT_NE(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "ServerName"), nullptr);
  EXPECT_NE(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "LastUser"), nullptr);
  env_.failSaves = false;
  EXPECT_TRUE(store_.DatabaseSettings().Load());  // taken over on the next load
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "ServerName"), nullptr);
  EXPECT_EQ(store_.DatabaseSettings().DBServerName, "srv");
}

TEST_F(SettingsStoreTest, OlderValueEdgeCases) {
  THVRDatabaseSettings& db = store_.DatabaseSettings();
  // A key without values: nothing to take over, nothing saved.
  mem_.UpdateHive(HKEY_LOCAL_MACHINE, [&](RegHive& h) { h.CreateKey(kDatabaseKey); });
  // No older values means no save, so the counter stays at 0.
  env_.saves = 0;
  db.BackupCompressExt = "x";
  EXPECT_TRUE(db.Load());
  EXPECT_EQ(env_.saves, 0);
  EXPECT_EQ(db.BackupCompressExt, ".7z");

  // "RememberLogin" as text: deleted, not taken over.
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBRememberLogin", REG_SZ, "TRUE");
  // The text form is deleted without overriding the current DBRememberLogin value of TRUE.
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "RememberLogin", REG_SZ, "0");
  EXPECT_TRUE(db.Load());
  EXPECT_TRUE(db.DBRememberLogin);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "RememberLogin"), nullptr);

  // A "Protocol" that does not fit one byte stays, but the group is saved.
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "Protocol", REG_BINARY, std::string("\x01\x00", 2));
  env_.saves = 0;
  EXPECT_TRUE(db.Load());
  EXPECT_GT(env_.saves, 0);
  EXPECT_NE(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "Protocol"), nullptr);
}

TEST_F(SettingsStoreTest, MissingKeyReadsNoEncipheredValue) {
  // Load would throw on the cipher check, so false here shows the missing key stopped it before
  // any enciphered read.
  store_.DCP_RC6 = nullptr;  // an enciphered read would fail
  EXPECT_FALSE(store_.DatabaseSettings().Load());
  EXPECT_FALSE(store_.ProxySettings().Load());
}

TEST_F(SettingsStoreTest, OlderProxyValuesAreTakenOver) {
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "Proxy", REG_SZ, "proxy.local");
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "ProxyPort", REG_SZ, "8080");  // not an integer value: 0
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "UserName", REG_BINARY, LegacyBinary("puser"));
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "Password", REG_BINARY, LegacyBinary("ppass"));
  THVRProxySettings& proxy = store_.ProxySettings();
  EXPECT_TRUE(proxy.Load());
  EXPECT_EQ(proxy.HTTPProxyServer, "proxy.local");
  // A present older proxy server also turns the HTTP proxy on.
  EXPECT_TRUE(proxy.HTTPUseProxy);
  EXPECT_EQ(proxy.HTTPProxyPort, 0);
  EXPECT_EQ(proxy.HTTPProxyUserName, "puser");
  EXPECT_EQ(proxy.HTTPProxyPassword, "ppass");
  for (const char* older : {"Proxy", "ProxyPort", "UserName", "Password"}) {
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kProxyKey, older), nullptr) << older;
  }
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kProxyKey, "HTTPProxyUserName")->data, StoredForm("puser"));
}

// An older value of the wrong type: the proxy server fails the load; the last user stays in
// place for a later version to take over, and the rest of the group is still taken over.
TEST_F(SettingsStoreTest, UnreadableOlderValues) {
  // A DWORD where text is expected fails the load and leaves the value for later.
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "Proxy", REG_DWORD, std::string(4, '\1'));
  EXPECT_THROW(store_.ProxySettings().Load(), ERegistryException);
  EXPECT_NE(Value(HKEY_LOCAL_MACHINE, kProxyKey, "Proxy"), nullptr);

  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "LastUser", REG_DWORD, std::string(4, '\1'));
  WriteValue(HKEY_LOCAL_MACHINE, kDatabaseKey, "ServerName", REG_BINARY, LegacyBinary("srv"));
  THVRDatabaseSettings& db = store_.DatabaseSettings();
  EXPECT_TRUE(db.Load());
  EXPECT_EQ(db.DBLastUserName, "");
  EXPECT_EQ(db.DBServerName, "srv");
  EXPECT_NE(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "LastUser"), nullptr);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "ServerName"), nullptr);
}

TEST_F(SettingsStoreTest, StoreLoadCreatesKeysAndNeedsTheUserRecord) {
  WriteValue(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK", "WeldersFotoDir", REG_SZ, "C:\\Foto\\");
  // Without "User" the root group fails; the later groups stay unloaded.
  WriteValue(HKEY_LOCAL_MACHINE, kProxyKey, "HTTPProxyServer", REG_SZ, "p");
  // The root group loads first and fails for lack of User, so the proxy group keeps its default
  // server. WeldersFotoDir is already read with its trailing backslash cut, and the Database key
  // already exists.
  EXPECT_THROW(store_.Load(), ERegistryException);
  EXPECT_FALSE(store_.IsLoaded());
  EXPECT_EQ(store_.ProxySettings().HTTPProxyServer, "");
  EXPECT_EQ(store_.WeldersFotoDir(), "C:\\Foto");
  EXPECT_TRUE(mem_.LoadHive(HKEY_LOCAL_MACHINE).KeyExists(kDatabaseKey));

  // Thirteen bytes is longer than the 12-byte record, so the load fails.
  WriteValue(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK", "User", REG_BINARY, std::string(13, '\1'));
  EXPECT_THROW(store_.Load(), ERegistryException);

  store_.AppRootSettings().User = TUser{7, 0x0707, 7};
  // Five bytes set UserType to 5 and overwrite only QK's low byte, so 0x0707 becomes 0x0706.
  WriteValue(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK", "User", REG_BINARY, std::string("\x05\0\0\0\x06", 5));
  store_.Load();
  EXPECT_TRUE(store_.IsLoaded());
  EXPECT_EQ(store_.AppRootSettings().User.UserType, 5);
  EXPECT_EQ(store_.AppRootSettings().User.QK, 0x0706);  // only the first 5 bytes were replaced
  EXPECT_EQ(store_.AppRootSettings().User.Divize, 7);
  EXPECT_EQ(store_.ProxySettings().HTTPProxyServer, "p");
}

TEST_F(SettingsStoreTest, PrintFotoAlwaysReadsTrue) {
  WriteValue(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK\\Foto", "PrintFoto", REG_SZ, "FALSE");
  THVRWelderFotoSettings& foto = store_.WelderFotoSettings();
  foto.Load();
  // Reads true whatever is stored, and the setter does not change it.
  EXPECT_TRUE(foto.PrintFoto());
  foto.SetPrintFoto(false);
  EXPECT_TRUE(foto.PrintFoto());
  foto.Save();
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Software\\Halbek\\VarnexQK\\Foto", "PrintFoto")->data, "TRUE");
}

TEST_F(SettingsStoreTest, SaveWithoutCipherFailsAfterThePlainValues) {
  store_.DCP_RC6 = nullptr;
  store_.DatabaseSettings().DBProtocol = SPX;
  // The plain values are written before the enciphered ones, so DBProtocol is in the hive when the
  // cipher check fails.
  EXPECT_THROW(store_.DatabaseSettings().Save(), EHVRegistryError);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBProtocol")->data, "SPX");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDatabaseKey, "DBServerName"), nullptr);
}

TEST_F(SettingsStoreTest, GroupWithoutStore) {
  THVRLastFTPExportDownload group(nullptr, nullptr, "K", HKEY_CURRENT_USER);
  // The unary plus turns each lambda without captures into a function pointer, so the list has one
  // element type.
  for (auto op : {+[](THVRPersistent& g) { g.Load(); }, +[](THVRPersistent& g) { g.Save(); },
                  +[](THVRPersistent& g) {
                    std::string s;
                    g.DoEncryptValue(s);
                  }}) {
    try {
      op(group);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Není přiřazena komponenta FRegistry");
    }
  }
}

TEST_F(SettingsStoreTest, AssignCopiesToItsOwnKindOnly) {
  THVRegistry other(&mem_);
  THVRProxySettings& proxy = store_.ProxySettings();
  proxy.FTPProxyUserName = "ftp";
  proxy.HTTPProxyUserName = "http";
  proxy.HTTPProxyPort = 1;
  other.ProxySettings().Assign(proxy);
  EXPECT_EQ(other.ProxySettings().FTPProxyUserName, "ftp");
  EXPECT_EQ(other.ProxySettings().HTTPProxyUserName, "http");
  EXPECT_EQ(other.ProxySettings().HTTPProxyPort, 1);

  store_.AppRootSettings().WeldersFotoDir = "not copied";
  store_.AppRootSettings().BckDir = "b";
  // WeldersFotoDir is not copied between root groups.
  other.AppRootSettings().Assign(store_.AppRootSettings());
  EXPECT_EQ(other.AppRootSettings().BckDir, "b");
  EXPECT_EQ(other.AppRootSettings().WeldersFotoDir, "");

  store_.DatabaseSettings().DBLastRVKCheck = 5;
  store_.DatabaseSettings().DBServerName = "srv";
  other.DatabaseSettings().Assign(store_.DatabaseSettings());
  EXPECT_EQ(other.DatabaseSettings().DBServerName, "srv");
  // DBLastRVKCheck is not copied between database groups.
  EXPECT_EQ(other.DatabaseSettings().DBLastRVKCheck, 0);

  TFIBDatabase fib;
  fib.Assign(store_.DatabaseSettings());
  // The store's default protocol gives the TCP form server:database.
  EXPECT_EQ(fib.DBName, "srv:VARNEXQK");
  EXPECT_EQ(fib.ConnectParams["CharSet"], "WIN1250");

  try {
    // Groups of different kinds refuse to copy, and the message names both classes.
    store_.AppRootSettings().Assign(proxy);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a THVRProxySettings to a THVRAppRootSettings");
  }
  EXPECT_THROW(fib.Assign(proxy), EConvertError);
}

TEST(DateTimeTextTest, FollowsTheProgramsFormats) {
  struct Case {
    LCID locale;
    double value;
    const char* text;
  };
  // Each case converts both ways. The Czech form leaves out a zero time of day and writes the hour
  // without a leading zero.
  for (const Case& c : std::vector<Case>{
           {LANG_CZECH_LCID, 45000.5, "15.03.2023 12:00:00"},
           {LANG_CZECH_LCID, 45000.25, "15.03.2023 6:00:00"},
           {LANG_CZECH_LCID, 45000, "15.03.2023"},
           {LANG_CZECH_LCID, 0, "30.12.1899"},
           {LANG_ENGLISH_US_LCID, 45000.5, "3/15/2023 12:00:00 PM"},
           {LANG_ENGLISH_US_LCID, 45000.25, "3/15/2023 6:00:00 AM"},
           {LANG_ENGLISH_US_LCID, 45000 + 1.0 / 86400, "3/15/2023 12:00:01 AM"},
       }) {
    SetThreadLocale(c.locale);
    GetFormatSettings();
    EXPECT_EQ(DateTimeToRegistryText(c.value), c.text);
    EXPECT_NEAR(RegistryTextToDateTime(c.text), c.value, 1e-9) << c.text;
  }
  SetThreadLocale(LANG_CZECH_LCID);
  GetFormatSettings();
  // Incomplete dates, the wrong separator, impossible dates and times, and an AM/PM suffix in the
  // 24-hour form are all refused.
  for (const char* bad : {"", "15.03", "15/03/2023", "31.02.2023", "15.03.2023 25:00", "15.03.2023 x",
                          "15.03.2023 13:00 PM"}) {
    EXPECT_THROW(RegistryTextToDateTime(bad), EConvertError) << bad;
  }
}

TEST(ConnectionStringTest, ByProtocol) {
  struct Case {
    TProtocol protocol;
    const char* server;
    const char* database;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {TCP, "srv", "VARNEXQK", "srv:VARNEXQK"},
           {TCP, "", "VARNEXQK", ":VARNEXQK"},
           {TCP, "srv", "/data/my db.fdb", "srv:/data/my db.fdb"},  // unquoted
           {SPX, "srv", "db", "srv@db"},
           {NamedPipe, "srv", "db", "\\\\srv\\db"},
           {Local, "srv", "db", "db"},
           {static_cast<TProtocol>(7), "srv", "db", "db"},
       }) {
    EXPECT_EQ(THVRDatabaseSettings::BuildConnectionString(c.protocol, c.server, c.database), c.expected);
  }
  MemRegistryEnv env;
  THVRegistry store(&env);
  store.DatabaseSettings().DBServerName = "host";
  EXPECT_EQ(store.DatabaseSettings().GetDatabaseName(), "host:VARNEXQK");
  EXPECT_EQ(store.DatabaseSettings().GetConnectionString("/x.fdb"), "host:/x.fdb");
  EXPECT_EQ(store.DatabaseSettings().GetCharset(), "WIN1250");
}

TEST(SettingsFileTest, DamagedHiveStopsTheLoadAndStaysAsItIs) {
  TempDir dir;
  FileRegistryEnv env(dir.path());
  // Damaged bytes in place of the local machine hive file.
  WriteFileBytes(env.HiveFileName(HKEY_LOCAL_MACHINE), "garbage");
  TDCP_rc6 cipher;
  THVRegistry store(&env);
  store.DCP_RC6 = &cipher;
  try {
    store.Load();
    FAIL();
  } catch (const ERegistryException& e) {
    // The message names the damaged file.
    EXPECT_THAT(e.Message(), HasSubstr(env.HiveFileName(HKEY_LOCAL_MACHINE)));
  }
  EXPECT_THROW(store.DatabaseSettings().Save(), ERegistryException);
  // The failed load and the failed save leave the damaged file's bytes as they were.
  EXPECT_EQ(ReadFileBytes(env.HiveFileName(HKEY_LOCAL_MACHINE)), "garbage");
}

}  // namespace
