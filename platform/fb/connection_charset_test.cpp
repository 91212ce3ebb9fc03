// Logins and database file names with Czech letters (and letters outside CP1250) must attach
// whatever the process locale. The client library converts names through the locale's codeset,
// so this file is built twice (access.cmake): once run under LC_ALL=C, once under LC_ALL=C.UTF-8.
// Like the GUI programs, the process takes its locale from the environment before any client call.
// access.cmake names the suite after that locale (VARNEX_CHARSET_SUITE) and gives the codeset the
// process must then have (VARNEX_EXPECTED_CODESET).
#include <gtest/gtest.h>
#include <langinfo.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_entry_points.h"
#include "platform/fb/connection.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/sql_parser.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/own_process.h"

namespace {

// The program takes the locale under test as a user's environment would give it, before any test
// (and so also when it is run by hand): LC_ALL for this process and every child it starts.
const bool kLocaleFromEnvironment =
    setenv("LC_ALL", VARNEX_CHARSET_LOCALE, 1) == 0 && std::setlocale(LC_ALL, "") != nullptr;

const std::string kCzechPassword = "Žluťoučký kůň úpěl ďábelské ódy";
const std::string kPasswordOutsideCp1250 = "Пароль 中文 ✓ ő";  // ő is in CP1250, the rest is not

// CURRENT_USER and CURRENT_ROLE of an open connection.
std::pair<std::string, std::string> CurrentUserAndRole(TIBCConnection& connection) {
  TIBCQuery query(&connection);
  query.SetSQL("select trim(current_user), trim(current_role) from RDB$DATABASE");
  query.Open();
  return {query.Fields(0).AsString(), query.Fields(1).AsString()};
}

// User statements run in the server's security database, where two processes creating or
// dropping administrators at the same moment can meet an update conflict ("deadlock"); such a
// statement is run again.
void ExecUserStatement(const ServerDatabase& db, const std::string& sql) {
  for (int attempt = 1;; ++attempt) {
    try {
      db.Exec({sql});
      return;
    } catch (const EIBCError& e) {
      if (attempt == 5 || e.ErrorNumber() != isc_deadlock) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
  }
}

TEST(VARNEX_CHARSET_SUITE, ProcessRunsInTheLocaleUnderTest) {
  ASSERT_TRUE(kLocaleFromEnvironment);
  EXPECT_STREQ(nl_langinfo(CODESET), VARNEX_EXPECTED_CODESET);
}

// Users made by an administrator on a WIN1250 connection (as the system's own scripts do) and on
// a UTF8 one (for passwords WIN1250 cannot carry); the login itself is always on WIN1250.
TEST(VARNEX_CHARSET_SUITE, ServerLoginsWithNonAsciiUserPasswordAndRole) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings, "WIN1250");
  ServerDatabase utf8Admin(settings, "UTF8");
  const std::string czechRole = "Účetní Čeněk";
  db.Exec({"create role " + QuoteIdentifierIfNeeded(czechRole), "create role R_PLAIN"});

  struct Case {
    const char* label;
    const char* userPrefix;
    std::string password;
    bool madeOnUtf8;
    const char* role;  // granted to the user and asked for at login; "" for none
  };
  const std::vector<Case> cases = {
      {"ASCII name and password", "CSP", "heslo-2026", false, ""},
      {"Czech password", "CSC", kCzechPassword, false, ""},
      {"Czech user name and password", "Čeněk", kCzechPassword, false, ""},
      {"password outside CP1250", "CSX", kPasswordOutsideCp1250, true, ""},
      {"Czech role", "CSR", kCzechPassword, false, czechRole.c_str()},
      {"Czech user with ASCII role", "Růžena", "heslo", true, "R_PLAIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string user = (c.madeOnUtf8 ? utf8Admin : db).CreateUser(c.userPrefix, c.password);
    if (*c.role) db.Exec({"grant " + QuoteIdentifierIfNeeded(c.role) + " to user " + QuoteIdentifierIfNeeded(user)});
    auto login = db.NewConnection(user, c.password, "Login");
    login->Role = c.role;
    ASSERT_NO_THROW(login->Open());
    const auto [currentUser, currentRole] = CurrentUserAndRole(*login);
    EXPECT_EQ(currentUser, user);
    EXPECT_EQ(currentRole, *c.role ? std::string(c.role) : std::string("NONE"));
  }
}

TEST(VARNEX_CHARSET_SUITE, WrongNonAsciiLoginIsTheLoginError) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  const std::string user = db.CreateUser("Šimon", kCzechPassword);
  struct Case {
    const char* label;
    std::string user;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"one Czech letter of the password differs", user, "Žluťoučký kůň úpěl ďábelské ódý"},
      {"password without its accents", user, "Zlutoucky kun upel dabelske ody"},
      {"Czech user name in other letter case", "ŠIMON" + user.substr(std::string("Šimon").size()), kCzechPassword},
      {"unknown Czech user", "Žádný_" + user, kCzechPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto login = db.NewConnection(c.user, c.password, "Login");
    try {
      login->Open();
      ADD_FAILURE() << "attached";
    } catch (const EIBCError& e) {
      EXPECT_EQ(e.ErrorNumber(), kIscLoginError) << e.what();
      EXPECT_EQ(e.ErrorCode(), -902);
      EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos);
    }
    EXPECT_FALSE(login->Connected());
    // The right login still passes. It also resets the server's count of failed logins from this
    // address, which delays the fourth failure in a row by 8 s and refuses connections meanwhile.
    auto good = db.NewConnection(user, kCzechPassword, "Login");
    EXPECT_NO_THROW(good->Open());
  }
}

// The client converts through the converter it built on its first call. When that call came from
// elsewhere in a C-locale process (here: a raw attach without the UTF-8 marking), the login must
// still pass, since its DPB marks its strings as UTF-8. That first call stays with the process,
// so the case runs in a process of its own.
TEST(VARNEX_CHARSET_SUITE, LoginPassesAfterAnUnmarkedClientCall) {
  if (RanInOwnProcess()) return;
  VARNEX_REQUIRE_FB_SERVER(settings);
  UsePrivateFirebirdLockFolder();
  {
    TempDir dir;
    const std::string missing = dir.file("missing.fdb");
    const std::string dpb{static_cast<char>(isc_dpb_version1)};
    std::shared_ptr<TGDS> gds = TGDSList::Get(DefaultClientLibraryName());
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    gds->isc_attach_database(status, static_cast<short>(missing.size()), missing.c_str(), &handle,
                             static_cast<short>(dpb.size()), dpb.data());
    ASSERT_EQ(status[1], 335544344) << "expected isc_io_error for the missing file";
  }
  ServerDatabase db(settings);
  const std::string user = db.CreateUser("Čeněk", kCzechPassword);
  auto login = db.NewConnection(user, kCzechPassword, "Login");
  ASSERT_NO_THROW(login->Open());
  EXPECT_EQ(CurrentUserAndRole(*login).first, user);
}

// Embedded engine: the database file name carries Czech letters (and others), the login a Czech
// user name and role; create, reopen and drop all go by that name.
TEST(VARNEX_CHARSET_SUITE, EmbeddedDatabaseWithNonAsciiFileNameAndLogin) {
  UsePrivateFirebirdLockFolder();
  TempDir dir;
  for (const std::string fileName : {"Účetnictví – žluťoučký kůň.fdb", "データ ő.fdb"}) {
    SCOPED_TRACE(fileName);
    const std::string path = dir.file(fileName);
    TIBCConnection admin("Admin");
    admin.Database = path;
    admin.Username = "SYSDBA";
    admin.Charset = "WIN1250";
    ASSERT_NO_THROW(admin.CreateDatabase());
    ASSERT_TRUE(std::filesystem::exists(path)) << "the file is not under its UTF-8 name";
    {
      TIBCQuery ddl(&admin);
      ddl.SetSQL("create role \"Správce Čeněk\"");
      ddl.Execute();
      ddl.SetSQL("grant \"Správce Čeněk\" to user \"Čeněk\"");
      ddl.Execute();
    }
    admin.Close();

    TIBCConnection login("Login");
    login.Database = path;
    login.Username = "Čeněk";
    login.Role = "Správce Čeněk";
    login.Charset = "WIN1250";
    ASSERT_NO_THROW(login.Open());
    EXPECT_EQ(CurrentUserAndRole(login), std::make_pair(std::string("Čeněk"), std::string("Správce Čeněk")));
    login.Close();

    ASSERT_NO_THROW(admin.Open());
    ASSERT_NO_THROW(admin.DropDatabase());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// On the server: an administrator with a Czech name and password creates a database whose path
// has Czech letters (the server runs in a UTF-8 locale, tools/firebird/fbserver.sh).
TEST(VARNEX_CHARSET_SUITE, ServerCreateDatabaseWithCzechLoginAndPath) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  const std::string admin = UniqueDatabaseObjectName("Správce");
  ExecUserStatement(db, "create user " + QuoteIdentifierIfNeeded(admin) + " password " + QuoteLiteral(kCzechPassword) +
                            " grant admin role");
  struct DropUser {
    const ServerDatabase& db;
    const std::string& name;
    ~DropUser() {
      try {
        ExecUserStatement(db, "drop user " + QuoteIdentifierIfNeeded(name));
      } catch (const std::exception& e) {
        ADD_FAILURE() << "dropping " << name << ": " << e.what();
      }
    }
  } dropUser{db, admin};

  TempDir dir;
  const std::string path = dir.file("Nová databáze Účtů.fdb");
  TIBCConnection connection("Creator");
  connection.Server = settings.server;
  connection.Port = settings.port;
  connection.Database = path;
  connection.Username = admin;
  connection.Password = kCzechPassword;
  connection.Role = "RDB$ADMIN";
  connection.Charset = "WIN1250";
  ASSERT_NO_THROW(connection.CreateDatabase(16384));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(CurrentUserAndRole(connection), std::make_pair(admin, std::string("RDB$ADMIN")));
  EXPECT_EQ(connection.DatabaseInfo().IntegerItem(isc_info_page_size), 16384);
  EXPECT_EQ(connection.DBSQLDialect(), 3);
  TIBCQuery charset(&connection);
  charset.SetSQL("select trim(RDB$CHARACTER_SET_NAME) from RDB$DATABASE");
  charset.Open();
  EXPECT_EQ(charset.Fields(0).AsString(), "WIN1250");
  charset.Close();
  connection.DropDatabase();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
