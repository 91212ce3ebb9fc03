/*
 * Creates and drops Firebird databases for tests: an embedded one in a temporary folder, or one on
 * a server named by environment variables. Both fixtures hand out closed connections built from
 * their settings and run statements through ExecStatements, which commits each statement
 * separately. QueryRows reads results as raw bytes and rolls back. The embedded fixture first
 * points the engine's lock files at a private folder, and the server fixture records the users it
 * creates so that its destructor can drop them before the database.
 */
#include "tools/testsupport/firebird_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/fb/query.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/transaction.h"

// ICU, which the embedded engine loads for its character sets, keeps its tables until the process
// ends; LeakSanitizer would report them in every test that opens a database.
extern "C" const char* __lsan_default_suppressions() { return "leak:libicuuc.so\n"; }

void UsePrivateFirebirdLockFolder() {
  static std::once_flag once;
  // call_once makes exactly one caller set the variable, even when several threads build fixtures
  // at once. The static TempDir keeps the folder for every later attach.
  std::call_once(once, [] {
    static TempDir lockDir;  // lives until the process ends
    setenv("FIREBIRD_LOCK", lockDir.path().c_str(), 1);
  });
}

void ExecStatements(TIBCConnection& connection, const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    // Each statement gets a transaction of its own, committed before the next statement begins.
    TIBCTransaction transaction(&connection, "FixtureTransaction");
    TIBCSQL statement(&connection);
    statement.SetTransaction(&transaction);
    statement.ParamCheck = false;
    statement.SetSQL(sql);
    statement.Execute();
    transaction.Commit();
  }
}


std::vector<std::vector<std::string>> QueryRows(TIBCConnection& connection, const std::string& sql) {
  TIBCTransaction transaction(&connection, "FixtureTransaction");
  TIBCQuery query(&connection);
  query.SetTransaction(&transaction);
  query.SetSQL(sql);
  // The transaction is started explicitly before the query opens, and the rollback ends it because
  // nothing is written.
  transaction.StartTransaction();
  query.Open();
  std::vector<std::vector<std::string>> rows;
  for (; !query.Eof(); query.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < query.FieldCount(); ++i) row.push_back(query.Fields(i).AsBytes());
    rows.push_back(std::move(row));
  }
  query.Close();
  transaction.Rollback();
  return rows;
}

EmbeddedDatabase::EmbeddedDatabase(std::string charset, int pageSize) : charset_(std::move(charset)) {
  // Must come before CreateDatabase, the fixture's first attach.
  UsePrivateFirebirdLockFolder();
  path_ = dir_.file("test.fdb");
  auto connection = NewConnection("FixtureConnection");
  // Closed again at once: each user of the fixture opens its own connection.
  connection->CreateDatabase(pageSize);
  connection->Close();
}

EmbeddedDatabase::~EmbeddedDatabase() = default;

std::unique_ptr<TIBCConnection> EmbeddedDatabase::NewConnection(const std::string& name) const {
  auto connection = std::make_unique<TIBCConnection>(name);
  connection->Database = path_;
  connection->Username = "SYSDBA";
  connection->Charset = charset_;
  return connection;
}

void EmbeddedDatabase::Exec(const std::vector<std::string>& statements) const {
  auto connection = NewConnection("FixtureConnection");
  connection->Open();
  ExecStatements(*connection, statements);
}

std::optional<FirebirdServerSettings> ServerSettingsFromEnvironment() {
  const char* server = std::getenv("VARNEX_FB_SERVER");
  const char* port = std::getenv("VARNEX_FB_PORT");
  const char* password = std::getenv("VARNEX_FB_PASSWORD");
  const char* user = std::getenv("VARNEX_FB_USER");
  // An empty value counts as unset. Only the user has a default.
  if (!server || !*server || !port || !*port || !password || !*password) return std::nullopt;
  return FirebirdServerSettings{server, port, user && *user ? user : "SYSDBA", password};
}

std::string UniqueDatabaseObjectName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The counter is atomic, so threads of one process get distinct numbers. With prefix "T" in
  // process 4242, the first name is "T_4242_1".
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

ServerDatabase::ServerDatabase(FirebirdServerSettings settings, std::string charset)
    : settings_(std::move(settings)), charset_(std::move(charset)) {
  path_ = dir_.file("server.fdb");
  auto connection = NewConnection("", "", "FixtureConnection");
  connection->CreateDatabase(8192);
  connection->Close();
}

ServerDatabase::~ServerDatabase() {
  try {
    auto connection = NewConnection("", "", "FixtureConnection");
    connection->Open();
    // Each drop has its own try, so one failed drop stops neither the rest nor the drop of the
    // database. Nothing thrown leaves the destructor.
    for (const auto& user : users_) {
      try {
        ExecStatements(*connection, {"drop user " + QuoteIdentifierIfNeeded(user)});
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ServerDatabase: dropping user %s failed: %s\n", user.c_str(), e.what());
      }
    }
    connection->DropDatabase();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ServerDatabase: dropping %s failed: %s\n", path_.c_str(), e.what());
  }
}

std::unique_ptr<TIBCConnection> ServerDatabase::NewConnection(const std::string& user, const std::string& password,
                                                              const std::string& name) const {
  auto connection = std::make_unique<TIBCConnection>(name);
  connection->Server = settings_.server;
  connection->Port = settings_.port;
  connection->Database = path_;
  // With no user, the administrator's password is used and the `password` argument is ignored.
  connection->Username = user.empty() ? settings_.user : user;
  connection->Password = user.empty() ? settings_.password : password;
  connection->Charset = charset_;
  return connection;
}

void ServerDatabase::Exec(const std::vector<std::string>& statements) const {
  auto connection = NewConnection("", "", "FixtureConnection");
  connection->Open();
  ExecStatements(*connection, statements);
}

std::string ServerDatabase::CreateUser(const std::string& prefix, const std::string& password, size_t length) {
  const std::string unique = UniqueDatabaseObjectName("");
  // For example, prefix "U", unique part "_4242_3" (7 characters) and length 20 give 12 padding
  // X's and a 20-character name. When length does not exceed prefix plus unique part, no padding
  // is added and the name comes out longer.
  const size_t padding = length > prefix.size() + unique.size() ? length - prefix.size() - unique.size() : 0;
  const std::string name = prefix + std::string(padding, 'X') + unique;
  Exec({"create user " + QuoteIdentifierIfNeeded(name) + " password " + QuoteLiteral(password)});
  // Recorded only after the create succeeded, so the destructor drops only users that were made.
  users_.push_back(name);
  return name;
}
