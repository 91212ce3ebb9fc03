#pragma once
// A connection to one Firebird database through the client library (client_library.h).
//
// The target is Server, Port and Database: an empty Server opens the database file in-process
// (embedded engine), otherwise "Server/Port:Database" over TCP. Text is UTF-8 on this side and
// the connection's Charset (lc_ctype, e.g. "WIN1250") on the wire; the layer converts both ways.
// Username, Password, Role and Database are UTF-8 too and reach the client as UTF-8 whatever the
// process locale (Czech letters included); each of the first three is at most 255 bytes. A user
// name longer than the server takes (31 bytes, not counting enclosing double quotes) is refused
// as a login the server refused (EIBCError 335544472), without reaching the server.
//
// Transactions, queries and blobs made on a connection register with it: closing the connection
// closes their statements and blobs and ends their transactions (with each transaction's
// DefaultCloseAction), and destroying it detaches them, so none of them is left with a dead handle.
//
// An attached connection holds its client library (shared ownership), so the library stays loaded
// while it is attached. When the library shuts down with the connection still attached (at the
// process's exit, whatever was destroyed before, or a shutdown called by someone else), the
// connection is closed through it first, as Close closes it; a Close afterwards only lets the
// library go.
#include <ibase.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/client_library.h"

class TIBCConnection;
class TIBCTransaction;

enum class TIBCProtocol { TCP, NetBEUI, SPX };

struct TIBCConnectionOptions {
  // Queries commit by themselves and the connection counts as usable while closed.
  bool DisconnectedMode = false;
  TIBCProtocol Protocol = TIBCProtocol::TCP;
  bool UseUnicode = false;   // kept for the callers' settings; text is always UTF-8 here
  bool EnableMemos = false;  // kept for the callers' settings
};

// An object that lives on a connection (transaction, statement, blob).
class TIBCConnectionDependent {
 public:
  virtual ~TIBCConnectionDependent() = default;
  // The connection is about to detach: release handles (must not throw).
  virtual void ConnectionClosing() noexcept = 0;
  // The connection object is being destroyed: forget it.
  virtual void ConnectionDestroyed() noexcept = 0;
};

// The internal attachment: the client library and the database handle while attached.
class TGDSConnection {
 public:
  TGDS& GDS() const { return *gds_; }
  const std::shared_ptr<TGDS>& GDSPtr() const { return gds_; }
  isc_db_handle* GetDatabaseHandle() { return &handle_; }
  isc_db_handle DatabaseHandle() const { return handle_; }

 private:
  friend class TIBCConnection;
  std::shared_ptr<TGDS> gds_;
  isc_db_handle handle_ = 0;
};

// The database information items of an open connection (isc_database_info). Virtual so that a
// test can put a forwarding wrapper in front of the real one (for example to fake the version
// texts of an older server).
class TGDSDatabaseInfo {
 public:
  explicit TGDSDatabaseInfo(TIBCConnection& connection) : connection_(connection) {}
  virtual ~TGDSDatabaseInfo() = default;
  // A numeric item (page size 14, ODS version 32, ODS minor 33, ...).
  virtual int64_t IntegerItem(unsigned char item);
  // A text item: isc_info_version (12) gives its first text; isc_info_firebird_version (103)
  // gives its first text or "" when the server sends none.
  virtual std::string TextItem(unsigned char item);
  // One user name per attachment (isc_info_user_names), the caller's own included.
  virtual std::vector<std::string> UserNames();
  // The raw reply of one item request (without the trailing isc_info_end).
  virtual std::string RawItem(unsigned char item);

 protected:
  TIBCConnection& connection_;
};

class TIBCConnection {
 public:
  explicit TIBCConnection(std::string name = "IBCConnection1");
  ~TIBCConnection();
  TIBCConnection(const TIBCConnection&) = delete;
  TIBCConnection& operator=(const TIBCConnection&) = delete;

  std::string Name;
  std::string Server;    // empty: embedded (in-process) access to Database
  std::string Port;      // empty means "3050"
  std::string Database;  // path or alias
  std::string Username;
  std::string Password;  // never logged; not part of any message
  std::string Role;
  std::string Charset;   // lc_ctype; empty means NONE
  std::string ClientLibrary = DefaultClientLibraryName();
  int SQLDialect = 3;
  int ConnectTimeoutSeconds = 5;  // isc_dpb_connect_timeout for remote servers
  TIBCConnectionOptions Options;
  // Called with the text of every statement a query or statement object executes on this
  // connection (a statement monitor for tracing and tests). Passwords never pass through it.
  std::function<void(const std::string& sql)> OnSQL;

  bool Connected() const;
  void SetConnected(bool value) { value ? Open() : Close(); }
  void Open();
  // Ends transactions and statements, then detaches. A broken attachment is dropped without
  // error, so the object can be opened again. Never throws a database error.
  void Close();
  void Connect() { Open(); }
  void Disconnect() { Close(); }
  // Creates the database file Database (page size 8192 unless given, default character set
  // Charset) with the login Open uses (user, password, role) and leaves the connection open on it.
  void CreateDatabase(int pageSize = 8192);
  // Drops the open database; the connection is closed afterwards.
  void DropDatabase();

  // "Server/Port:Database", or Database alone when Server is empty.
  std::string AttachName() const;

  // The transaction single statements use when none is given: one owned by the connection
  // unless another was set (not owned).
  TIBCTransaction* DefaultTransaction();
  void SetDefaultTransaction(TIBCTransaction* transaction);
  void CommitRetaining();
  void RollbackRetaining();

  // The attachment; raises EIBCError-free Exception "not connected" style errors through the
  // callers' checks, so use only while Connected().
  TGDSConnection& IConnection() { return iconnection_; }
  TGDS& GDS();
  isc_db_handle* Handle() { return iconnection_.GetDatabaseHandle(); }
  TGDSDatabaseInfo& DatabaseInfo() { return *databaseInfo_; }
  // Replaces the information object (tests: a forwarding wrapper); nullptr restores the real one.
  void SetDatabaseInfo(std::unique_ptr<TGDSDatabaseInfo> info);

  // Read-only attachment (isc_info_db_read_only) and the database's SQL dialect.
  bool IsReadOnly();
  int DBSQLDialect();
  int LastError = 0;  // kept for scripts; the layer itself reports errors as exceptions

  // Names of relations (tables, and views unless onlyTables), system ones too when allTables,
  // in name order, trimmed.
  void GetTableNames(std::vector<std::string>& list, bool allTables, bool onlyTables);
  // Column names of a table in position order, trimmed.
  void GetFieldNames(const std::string& tableName, std::vector<std::string>& list);

  // Text conversion between UTF-8 and the connection's character set.
  std::string ToClientText(std::string_view utf8) const;
  std::string FromClientText(std::string_view bytes) const;
  // The character-set id (RDB$CHARACTER_SET_ID) of Charset: 0 NONE, 4 UTF8, 51 WIN1250, ...
  int CharsetId() const;

  // Called when the connection object is being destroyed; returns an id for Remove.
  int AddFreeNotification(std::function<void(TIBCConnection*)> callback);
  void RemoveFreeNotification(int id);

  // For transactions, statements and blobs.
  void RegisterDependent(TIBCConnectionDependent* dependent);
  void UnregisterDependent(TIBCConnectionDependent* dependent);

 private:
  friend class TGDS;
  // Ends the dependents' work and detaches; the client library stays held until Close.
  void EndAttachment() noexcept;
  std::string BuildDpb() const;
  // Attaches to (or creates) AttachName() with the DPB; raises EIBCError on failure.
  void Attach(const std::string& dpb, bool create);

  TGDSConnection iconnection_;
  std::unique_ptr<TGDSDatabaseInfo> databaseInfo_;
  std::unique_ptr<TIBCTransaction> ownTransaction_;
  TIBCTransaction* defaultTransaction_ = nullptr;
  std::vector<TIBCConnectionDependent*> dependents_;
  std::vector<std::pair<int, std::function<void(TIBCConnection*)>>> freeNotifications_;
  int nextNotificationId_ = 1;
  std::string codePage_;  // iconv name of Charset, empty when no conversion is needed
};
