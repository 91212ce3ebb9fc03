#pragma once
// Firebird fixtures for tests and benchmarks.
//
// EmbeddedDatabase: a new database file in a private temporary folder, opened in-process by the
// embedded engine (no server, no password check as root). The engine's lock files go to a private
// folder of this process (FIREBIRD_LOCK), never to the machine's shared /tmp/firebird.
//
// ServerDatabase: a new database on the project's private server (tools/firebird/fbserver.sh),
// for the tests that need the server's own checks (logins, roles, other users' attachments).
// The server is described by the settings VARNEX_FB_SERVER, VARNEX_FB_PORT, VARNEX_FB_USER
// (default SYSDBA) and VARNEX_FB_PASSWORD; tests skip when they are absent.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fb/connection.h"
#include "tools/testsupport/temp_dir.h"

// Points FIREBIRD_LOCK at a private folder of this process (once; before the first attach).
void UsePrivateFirebirdLockFolder();

class EmbeddedDatabase {
 public:
  explicit EmbeddedDatabase(std::string charset = "WIN1250", int pageSize = 8192);
  ~EmbeddedDatabase();
  EmbeddedDatabase(const EmbeddedDatabase&) = delete;
  EmbeddedDatabase& operator=(const EmbeddedDatabase&) = delete;

  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }
  // A closed connection to this database (user SYSDBA, the fixture's charset).
  std::unique_ptr<TIBCConnection> NewConnection(const std::string& name = "IBCConnection1") const;
  // Runs each statement in a transaction of its own and commits it (DDL must be committed before
  // other statements can use the objects it makes).
  void Exec(const std::vector<std::string>& statements) const;

 private:
  TempDir dir_;
  std::string path_;
  std::string charset_;
};

struct FirebirdServerSettings {
  std::string server;
  std::string port;
  std::string user;
  std::string password;
};

// The private server's settings, or none when VARNEX_FB_SERVER / VARNEX_FB_PORT /
// VARNEX_FB_PASSWORD are not all set.
std::optional<FirebirdServerSettings> ServerSettingsFromEnvironment();

// In a test body: skips the test with a clear reason when no private server is configured.
#define VARNEX_REQUIRE_FB_SERVER(settings)                                                        \
  const auto settings##_opt = ServerSettingsFromEnvironment();                                    \
  if (!settings##_opt)                                                                            \
    GTEST_SKIP() << "no private Firebird server: start tools/firebird/fbserver.sh and source its " \
                    "env.sh (VARNEX_FB_SERVER, VARNEX_FB_PORT, VARNEX_FB_PASSWORD)";              \
  const FirebirdServerSettings& settings = *settings##_opt

class ServerDatabase {
 public:
  explicit ServerDatabase(FirebirdServerSettings settings, std::string charset = "WIN1250");
  // Drops the users made through CreateUser, then the database.
  ~ServerDatabase();
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;

  const std::string& path() const { return path_; }
  const FirebirdServerSettings& settings() const { return settings_; }
  // A closed connection over TCP; the administrator's login unless another is given.
  std::unique_ptr<TIBCConnection> NewConnection(const std::string& user = "", const std::string& password = "",
                                                const std::string& name = "IBCConnection1") const;
  void Exec(const std::vector<std::string>& statements) const;
  // A new server user with a name unique on this machine (returned); dropped with the fixture.
  // With a length, the prefix is padded with 'X' so that the name has that many characters.
  std::string CreateUser(const std::string& prefix, const std::string& password, size_t length = 0);

 private:
  FirebirdServerSettings settings_;
  std::string charset_;
  TempDir dir_;
  std::string path_;
  std::vector<std::string> users_;
};

// Runs each statement in a transaction of its own and commits it.
void ExecStatements(TIBCConnection& connection, const std::vector<std::string>& statements);
// The rows of a query, each value as its raw bytes (blobs whole), read in a transaction that is
// rolled back.
std::vector<std::vector<std::string>> QueryRows(TIBCConnection& connection, const std::string& sql);

// A name unique on this machine for parallel tests: prefix, process id and a counter.
std::string UniqueDatabaseObjectName(const std::string& prefix);
