#pragma once
// What the login form needs of its database: the connection with its login properties, the
// checks after the login, the client-file store bound to it, and the unload of the client
// library after the disconnection. The program binds it to the Firebird layer; tests put a
// fake in its place to reach every branch of the login.

#include <string>
#include <vector>

#include "platform/fb/connection.h"

class THVDBFileUpdateBase;

class ILoginDatabase {
 public:
  virtual ~ILoginDatabase() = default;
  // The connection whose Username, Password, Charset, Role and ClientLibrary the form sets.
  virtual TIBCConnection& Connection() = 0;
  // The connection target from the server-qualified database name ("server:database").
  virtual void SetDBName(const std::string& databaseName) = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Connected() = 0;
  // The role the server granted this attachment.
  virtual std::string GetCurrentRole() = 0;
  // The first row of the query's result as texts; raises when there is no row.
  virtual std::vector<std::string> QueryValues(const std::string& sql) = 0;
  virtual bool InTransaction() = 0;
  virtual void Commit() = 0;
  virtual void UnloadClientLibrary() = 0;
  // The client-file store on this connection.
  virtual THVDBFileUpdateBase& FileStore() = 0;
};
