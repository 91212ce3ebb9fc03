// Prepares the demo: the register database behind the private server's alias VARNEXQK (POPISDB
// at version 2.3, KLIENT_SOUBORY with a few program files, the roles RO and QK, a demo user
// with the role RO) and a workstation (the settings store with the user record, the server and
// the demo user's remembered login).
//
//   portiq_demo_workstation <program folder P> <file to store>...
//
// Each file is stored as "<app>\bin\<its name>". The server comes from VARNEX_FB_SERVER and
// VARNEX_FB_PORT, the administrator's login from VARNEX_FB_USER / VARNEX_FB_PASSWORD, the demo
// user's password from VARNEX_DEMO_PASSWORD; the registry is the one VARNEX_REGISTRY_DIR names.
// Passwords are read from the environment only and never printed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clientfiles/file_update_fb.h"
#include "common/locale_correct.h"
#include "compression/standard_compressors.h"
#include "database/hv_registry.h"
#include "database/hv_settings_groups.h"
#include "database/rc6_cipher.h"
#include "platform/base/paths.h"
#include "platform/fb/connection.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"

namespace {

std::string Setting(const char* name, const char* fallback = nullptr) {
  const char* value = std::getenv(name);
  if (value && *value) return value;
  if (fallback) return fallback;
  throw Exception(std::string("portiq_demo_workstation: the setting ") + name + " is missing");
}

void Exec(TIBCConnection& connection, const std::string& sql, bool mayFail = false) {
  try {
    TIBCTransaction transaction;
    transaction.SetDefaultConnection(&connection);
    transaction.StartTransaction();
    TIBCSQL statement(&connection, "DemoSQL");
    statement.SetTransaction(&transaction);
    statement.SetSQL(sql);
    statement.Execute();
    transaction.Commit();
  } catch (const std::exception&) {
    if (!mayFail) throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: portiq_demo_workstation <program folder> <file>...\n");
    return 2;
  }
  try {
    RegisterStandardCompressors();
    const std::string user = "DEMO";
    const std::string password = Setting("VARNEX_DEMO_PASSWORD");
    for (char c : password)
      if (c == '\'') throw Exception("portiq_demo_workstation: the demo password may not hold an apostrophe");

    TIBCConnection admin("DemoAdmin");
    admin.Server = Setting("VARNEX_FB_SERVER");
    admin.Port = Setting("VARNEX_FB_PORT");
    admin.Database = "VARNEXQK";
    admin.Username = Setting("VARNEX_FB_USER", "SYSDBA");
    admin.Password = Setting("VARNEX_FB_PASSWORD");
    admin.Charset = "WIN1250";
    admin.Open();
    for (const char* drop : {"drop table POPISDB", "drop table KLIENT_SOUBORY", "drop role RO", "drop role QK"})
      Exec(admin, drop, true);
    Exec(admin, "drop user " + user, true);
    Exec(admin, "create table POPISDB (MAJORVERSION integer, MINORVERSION integer, RELEASEVERSION integer)");
    Exec(admin, "insert into POPISDB values (2, 3, 0)");
    Exec(admin, "create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
                " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)");
    Exec(admin, "create role RO");
    Exec(admin, "create role QK");
    Exec(admin, "create user " + user + " password '" + password + "'");
    Exec(admin, "grant RO to " + user);
    for (const char* role : {"RO", "QK"})
      for (const char* table : {"POPISDB", "KLIENT_SOUBORY"})
        Exec(admin, std::string("grant select on ") + table + " to " + role);

    THVIBDACFileUpdate store;
    store.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store);
    store.SetDatabase(&admin);
    for (int i = 2; i < argc; ++i) {
      std::string stored = "<app>\\bin\\" + ExtractFileName(argv[i]);
      store.SaveFileToDB(argv[i], stored, {}, {});
      std::printf("stored %s\n", stored.c_str());
    }
    store.SetDatabase(nullptr);
    admin.Close();

    // The workstation's settings, written under the locale portiq reads them with.
    SetAppLocale(cxFormatController(), 1029);
    TDCP_rc6 cipher;
    THVRegistry settings;
    settings.DCP_RC6 = &cipher;
    settings.AppRootSettings().AppDir = argv[1];
    settings.AppRootSettings().User = TUser{1, 1, 1};
    settings.AppRootSettings().Save();
    THVRDatabaseSettings& database = settings.DatabaseSettings();
    database.DBProtocol = TCP;
    database.DBServerName = admin.Server + "/" + admin.Port;
    database.DBLastUserName = user;
    database.DBRememberLogin = true;
    database.DBRememberUserName = user;
    database.DBRememberPassword = password;
    database.Save();
    std::printf("workstation ready: user %s, server %s\n", user.c_str(), database.DBServerName.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "portiq_demo_workstation: %s\n", error.what());
    return 1;
  }
}
