#pragma once
// The setup library's data module: owns the database connection with its transaction, query,
// statement and SQL-script runner, the Pascal-script object, the settings store with its cipher,
// the client-file store and the XML version script; keeps the library's log (written to
// "setrix.log" in the stored application folder when the module is destroyed) and writes
// messages and progress into the installer's windows, known only by their handles.
//
// The connection is opened and closed only through OpenConnection/CloseConnection, which run
// the module's connection handlers. Every start and end of IBCTrVarnex is logged, whoever
// causes it (the module, a script, the connection closing).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientfiles/file_update_fb.h"
#include "common/user.h"
#include "common/version.h"
#include "database/settings/hv_registry.h"
#include "platform/base/progress.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/connection.h"
#include "platform/fb/query.h"
#include "platform/fb/sql_script.h"
#include "platform/fb/transaction.h"
#include "platform/fb/variant.h"
#include "platform/script/script.h"
#include "platform/win/windows.h"
#include "setup/xml_db_versions.h"

// The silent abort: a failure without a message of its own.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

struct TSetupLogEntry {
  std::string Time;
  std::string Title;
  std::string Detail;
};

class TDM1 : public IHDBProgress {
 public:
  TDM1();
  // Writes the log file; never throws.
  ~TDM1() override;
  TDM1(const TDM1&) = delete;
  TDM1& operator=(const TDM1&) = delete;

  // Components.
  TXMLDBScript XMLDBScript1{"XMLDBScript1"};
  TDCP_rc6 DCP_rc61;
  THVRegistry HVRegistry1;
  TfsScript fsScript1;
  TIBCConnection IBCConVarnex{"IBCConVarnex"};
  TIBCTransaction IBCTrVarnex{&IBCConVarnex, "IBCTrVarnex"};
  THVIBDACFileUpdate HVIBDACFileUpdate1;
  TIBCQuery IBCQueryVarnex{&IBCConVarnex, "IBCQueryVarnex"};
  TIBCScript IBCScript1{&IBCConVarnex, "IBCScript1"};
  TIBCSQL IBCSQLVarnex{&IBCConVarnex, "IBCSQLVarnex"};

  // The installer's windows (0: none).
  HWND FMemo = 0;
  HWND FLabel = 0;
  HWND FProgress = 0;
  int32_t FDDLCount = 0;
  std::string FLastSQLErr;

  // Loads the settings store; every error is swallowed (the store keeps its defaults).
  void InitForm();
  // Publishes the objects "database", "transaction" and "dataset" and the module's nine script
  // functions (category "XMLDB") in the engine's global scope; run once, by the constructor.
  void InitScript();

  const TUser& User() const { return FUser; }
  // Also publishes the script constants QK and Divize (added once per process: the values of
  // the first call stay).
  void SetUser(const TUser& AUser);
  THDBVersion GetFirebirdServerVersion();
  bool IsFirebird21();
  void CheckSingleUser();

  void OpenConnection();
  // Uncommitted work is rolled back with the connection; the log says so first.
  void CloseConnection();
  // Starts IBCTrVarnex when it is not active.
  void EnsureTransaction();
  void CommitTransaction();
  void RollbackTransaction();

  void Log(const std::string& ATitle, const std::string& ADetail);
  const std::vector<TSetupLogEntry>& LogEntries() const { return log_; }
  // "[time]Error>title with > doubled>detail" lines, CR LF after each.
  std::string LogFileText() const;
  std::string LogFilePath() const;

  void SetLabelProgress(const std::string& AMsg, int32_t AProgress);

  // Scripts. ExecuteSQLScript, RunPascalScript and EvaluatePascal commit nothing themselves (a
  // version script commits each item with its version record). The Direct forms serve the
  // installer's own calls: what the script or expression left uncommitted in IBCTrVarnex or in
  // the connection's default transaction is committed when it succeeds and rolled back when it
  // fails, so the work is kept exactly when success is reported. What the script committed or
  // rolled back itself stays as it did.
  void ExecuteSQLScript(const std::string& AScript);
  void RunPascalScript(const std::string& AScript);
  void ExecuteDirectSQLScript(const std::string& AScript);
  void RunDirectPascalScript(const std::string& AScript);
  ScriptValue EvaluatePascal(const std::string& AExpression);
  ScriptValue EvaluateDirectPascal(const std::string& AExpression);
  int32_t ExecSQLParams(const std::string& ASQL);
  int32_t ExecSQL(const std::string& ASQL) { return ExecSQLParams(ASQL); }
  Variant QueryValue(const std::string& ASQL, int32_t AFieldNo);
  void AddField(const std::string& ATableName, const std::string& AFieldName, const std::string& ADataType,
                const std::string& ADescription, int32_t APosition);

  // Version scripts.
  THDBVersion GetDatabaseVersion();
  // The version as GetDatabaseVersion reads it, with POPISDB's row locked in IBCTrVarnex until
  // that transaction ends: an installer that holds the lock applies an item while no other can.
  // Another installer's lock fails the call at once (the transaction does not wait).
  THDBVersion LockDatabaseVersion();
  void DoProcessXMLScript(const std::string& AFileName, HWND AMemo, HWND ALabel, HWND AProgress);

  // IHDBProgress (not reference counted: the module lives as its owner decides).
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override;

  bool Destroying() const { return destroying_; }

 private:
  void IBCConVarnexBeforeConnect();
  void IBCConVarnexAfterConnect();
  void IBCConVarnexBeforeDisconnect();
  // IBCTrVarnex and the connection's default transaction, those of them that are active.
  std::vector<TIBCTransaction*> OpenTransactions();
  // Rolls back every open transaction; a failing rollback is logged, not raised.
  void RollbackOpenWork();
  template <typename Run>
  void KeepWorkOnlyOnSuccess(Run run);

  TUser FUser{};
  std::vector<TSetupLogEntry> log_;
  bool destroying_ = false;
};
