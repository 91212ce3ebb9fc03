/*
 * The setup data module. It owns one connection with its transaction, query, SQL statement and
 * script objects, wires their events in the constructor, and registers script objects, functions
 * and constants in the global script unit tagged with AddedBy = this so the destructor can remove
 * exactly those. DoProcessXMLScript is the main path: it loads an XML script, opens the
 * connection, ensures POPISDB has a RELEASEVERSION column, and runs each enabled item newer than
 * the stored version as SQL or Pascal script before storing that item's version. The memo, label
 * and progress handles are set only for the length of that call. Log entries are kept in memory
 * and written to setrix.log by the destructor.
 */
#include "setup/dm1.h"

#include <cstdio>

#include "clientfiles/replacement_file.h"
#include "common/locale_correct.h"
#include "database/connection/connection_helper.h"
#include "database/script/db_library.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text_encoding.h"
#include "platform/fb/errors.h"
#include "platform/ui/application.h"
#include "setup/hv_rc.h"
#include "setup/setup_ctrls.h"

namespace {

std::string Stars(size_t count) { return std::string(count, '*'); }

// Writes every c twice, for example Doubled("a>b", '>') gives "a>>b"; LogFileText uses it so a '>'
// inside a title cannot pass for the single '>' that separates the fields.
std::string Doubled(const std::string& text, char c) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == c) out += c;
  }
  return out;
}

// Every line, the last included, ends with CRLF; an empty list gives an empty text.
std::string JoinScriptLines(const TStrings& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Narrows the script's 64-bit integer to 32 bits.
int32_t Int32Arg(TfsArgs& args, size_t i) { return static_cast<int32_t>(args[i].AsInt64()); }

// Without an array in the second argument the message is written with no format arguments. Float
// and DateTime items both pass as floats, and every other kind passes as its string.
ScriptValue WriteMsgFmt(TDM1& dm, TfsArgs& args) {
  std::vector<FormatArg> formatArgs;
  if (args[1].IsArray()) {
    for (const ScriptValue& item : args[1].RawArray().items) {
      switch (item.kind()) {
        case ValueKind::Integer: formatArgs.emplace_back(item.RawInt()); break;
        case ValueKind::Boolean: formatArgs.emplace_back(item.AsBoolean()); break;
        case ValueKind::Float:
        case ValueKind::DateTime: formatArgs.emplace_back(item.AsFloat()); break;
        default: formatArgs.emplace_back(item.AsString()); break;
      }
    }
  }
  AddMemoLineFmtList(dm.FMemo, args[0].AsString(), formatArgs);
  return {};
}

// Only the first 255 bytes of the code are used. The third argument is overwritten so the script's
// var parameter RC1 receives a one-character string.
ScriptValue DecodeRC(TDM1&, TfsArgs& args) {
  const std::string code = args[1].AsString().substr(0, 255);
  THVRCRec rec;
  THVRCCode::Create(code, TDateTime{args[0].AsFloat()}).GetRC(rec);
  args[2] = ScriptValue(std::string(1, rec.FRC1));  // the var argument RC1
  return ScriptValue(rec.FRC);
}

// The data module's script functions (category "XMLDB"): each is declared to the engine by
// exactly its text and answered by its own entry, as a library registers its functions from one
// table; a procedure gives the engine an empty value.
struct TDM1ScriptFunction {
  const char* declaration;
  ScriptValue (*call)(TDM1& dm, TfsArgs& args);
};

// Registered in this order by InitScript. GetDefaultSetupCharset always answers "WIN1250".
const TDM1ScriptFunction kScriptFunctions[] = {
    {"function QueryValue(szSQL:string; FieldNo:integer):Variant",
     [](TDM1& dm, TfsArgs& a) { return ToScriptValue(dm.QueryValue(a[0].AsString(), Int32Arg(a, 1))); }},
    {"function ExecSQL(SQL:string):integer",
     [](TDM1& dm, TfsArgs& a) { return ScriptValue(static_cast<int64_t>(dm.ExecSQL(a[0].AsString()))); }},
    {"function GetDefaultSetupCharset(): string", [](TDM1&, TfsArgs&) { return ScriptValue("WIN1250"); }},
    {"procedure AddField(TableName, FieldName, DataType, Desc:string; Position:integer)",
     [](TDM1& dm, TfsArgs& a) {
       dm.AddField(a[0].AsString(), a[1].AsString(), a[2].AsString(), a[3].AsString(), Int32Arg(a, 4));
       return ScriptValue();
     }},
    {"function DecodeRC (const dDatumNar:TDateTime; const DatumNar1:string;var RC1:Char):string", DecodeRC},
    {"procedure WriteMsg(Msg:string)",
     [](TDM1& dm, TfsArgs& a) {
       AddMemoLine(dm.FMemo, a[0].AsString());
       return ScriptValue();
     }},
    {"procedure WriteMsgFmt(Msg:string; Args:array)", WriteMsgFmt},
    {"procedure ShowProgress(Msg:string; Progress:integer)",
     [](TDM1& dm, TfsArgs& a) {
       dm.SetLabelProgress(a[0].AsString(), Int32Arg(a, 1));
       return ScriptValue();
     }},
    {"procedure HideProgress()",
     [](TDM1& dm, TfsArgs&) {
       ShowCtrl(dm.FProgress, false);
       return ScriptValue();
     }},
};

}  // namespace

TDM1::TDM1() {
  HVIBDACFileUpdate1.Name = "HVIBDACFileUpdate1";
  HVRegistry1.DCP_RC6 = &DCP_rc61;
  IBCConVarnex.Options.UseUnicode = true;
  IBCConVarnex.Options.EnableMemos = true;
  IBCConVarnex.SetDefaultTransaction(&IBCTrVarnex);
  IBCConVarnex.Port = "3050";
  UseRegisterFileTable(HVIBDACFileUpdate1);
  HVIBDACFileUpdate1.SetDatabase(&IBCConVarnex);
  // The second integer argument is ignored, and answering true lets the update go on.
  HVIBDACFileUpdate1.OnProgress = [this](void*, const std::string& msg, int32_t, int32_t progress) {
    SetProgressBarPos(FProgress, progress);
    SetCtrlText(FLabel, msg);
    return true;
  };
  HVIBDACFileUpdate1.OnBeforeSaveFileToDB = [this](void*, std::string& fileName, bool& go, TFileUpdateFlags&,
                                                   THOSPlatforms&) {
    // Every client file is accepted for saving. A progress of -1 hides the bar through
    // SetLabelProgress.
    go = true;
    AddMemoLine(FMemo, "Klientský soubor \"" + fileName + "\"");
    SetLabelProgress("Načítám klienstké soubory", -1);
  };
  IBCTrVarnex.OnStart = [this](TIBCTransaction& tr) { Log("START TRANSACTION", tr.Name); };
  IBCTrVarnex.OnCommit = [this](TIBCTransaction& tr) { Log("COMMIT", tr.Name); };
  IBCTrVarnex.OnCommitRetaining = [this](TIBCTransaction& tr) { Log("COMMIT RETAINING", tr.Name); };
  IBCTrVarnex.OnRollback = [this](TIBCTransaction& tr) { Log("ROLLBACK", tr.Name); };
  IBCTrVarnex.OnRollbackRetaining = [this](TIBCTransaction& tr) { Log("ROLLBACK RETAINING", tr.Name); };
  IBCQueryVarnex.SetTransaction(&IBCTrVarnex);
  IBCQueryVarnex.AutoCommit = false;
  IBCSQLVarnex.SetTransaction(&IBCTrVarnex);
  IBCScript1.AutoDDL = false;
  // The script's exception does not escape Execute: the message is kept and the script fails, and
  // ExecuteSQLScript turns a non-empty FLastSQLErr into EAbort.
  IBCScript1.OnError = [this](TIBCScript&, const std::exception& error, const TSqlScriptStatement&,
                              TErrorAction& action) {
    FLastSQLErr = error.what();
    action = TErrorAction::eaFail;
  };

  // Creation.
  FLastSQLErr.clear();
  CorrectDateSeparator();
  Log(Stars(35), "");
  Log("Datamodule Created", "");
  Log(Stars(35), "");
  IBCScript1.AutoDDL = false;
  FDDLCount = 0;
  // Registration needs the components wired above, since their addresses are handed to the script
  // engine.
  InitScript();
}

TDM1::~TDM1() {
  // The transaction events are cleared next so that the components' own teardown adds nothing to a
  // log that has already been captured.
  destroying_ = true;
  // The log is written below; what the components do while they are destroyed is not logged.
  IBCTrVarnex.OnStart = IBCTrVarnex.OnCommit = IBCTrVarnex.OnCommitRetaining = nullptr;
  IBCTrVarnex.OnRollback = IBCTrVarnex.OnRollbackRetaining = nullptr;
  try {
    // Written whole or not at all: a failed write (a full disk) keeps the old log.
    TReplacementFile file(LogFilePath());
    // The UTF-8 log entries are written to the file in the ANSI codepage.
    const std::string text = Utf8ToAnsi(LogFileText());
    file.Write(text.data(), text.size());
    file.Commit();
  } catch (const std::exception& error) {
    // A failed write is only reported on stderr; the destructor never lets the exception out.
    std::fprintf(stderr, "setrix: the log file was not written: %s\n", error.what());
  }
  // Removes everything registered while AddedBy was this object, that is InitScript's objects and
  // functions and SetUser's constants.
  fsGlobalUnit()->RemoveItemsAddedBy(this);
  // The three components that InitScript handed to the engine as script objects are forgotten
  // before they are destroyed.
  for (void* component : {static_cast<void*>(&IBCConVarnex), static_cast<void*>(&IBCTrVarnex),
                          static_cast<void*>(&IBCQueryVarnex)})
    ScriptObjects::Instance().Forget(component);
}

void TDM1::InitForm() {
  try {
    HVRegistry1.Load();
  } catch (const std::exception&) {
    // The store keeps its defaults.
  }
}

void TDM1::InitScript() {
  fsDBRTTIInitialize();
  fsAddRTTIModules();
  TfsScript* global = fsGlobalUnit();
  fsScript1.SetParent(global);
  // The registry mutex is held while AddedBy is swapped, so only this module's entries carry its
  // tag. The previous owner is restored on both the normal and the exception path.
  std::lock_guard lock(TfsScript::RegistryMutex());
  const void* before = global->AddedBy;
  global->AddedBy = this;
  try {
    global->AddObject("database", &IBCConVarnex, "TIBCConnection");
    global->AddObject("transaction", &IBCTrVarnex, "TIBCTransaction");
    global->AddObject("dataset", &IBCQueryVarnex, "TIBCQuery");
    for (const TDM1ScriptFunction& function : kScriptFunctions)
      global->AddMethod(
          function.declaration,
          [this, call = function.call](void*, const TfsClassInfo*, const std::string&, TfsArgs& args) {
            return call(*this, args);
          },
          "XMLDB");
  } catch (...) {
    global->AddedBy = before;
    throw;
  }
  global->AddedBy = before;
}

void TDM1::SetUser(const TUser& AUser) {
  FUser = AUser;
  TfsScript* global = fsGlobalUnit();
  std::lock_guard lock(TfsScript::RegistryMutex());
  const void* before = global->AddedBy;
  global->AddedBy = this;
  try {
    // Same tagging as InitScript, so the user's QK and Divize constants are removed with the
    // module.
    global->AddConst("QK", "integer", ScriptValue(static_cast<int64_t>(AUser.QK)));
    global->AddConst("Divize", "integer", ScriptValue(static_cast<int64_t>(AUser.Divize)));
  } catch (...) {
    global->AddedBy = before;
    throw;
  }
  global->AddedBy = before;
}

THDBVersion TDM1::GetFirebirdServerVersion() { return TIBCConnectionHelper(IBCConVarnex).GetServerVersion(); }

// Answers false without asking the server when the connection is closed.
bool TDM1::IsFirebird21() { return IBCConVarnex.Connected() && TIBCConnectionHelper(IBCConVarnex).IsFirebird21(); }

void TDM1::CheckSingleUser() { TIBCConnectionHelper(IBCConVarnex).CheckSingleUser(); }

void TDM1::OpenConnection() {
  // Already connected: neither hook runs again.
  if (IBCConVarnex.Connected()) return;
  IBCConVarnexBeforeConnect();
  IBCConVarnex.Open();
  IBCConVarnexAfterConnect();
}

void TDM1::CloseConnection() {
  if (!IBCConVarnex.Connected()) return;
  IBCConVarnexBeforeDisconnect();
  // Only logs the open transactions. Their work is left to the connection's close.
  for (TIBCTransaction* tr : OpenTransactions())
    Log("disconnect", Format("%s: work not committed, rolled back with the connection", tr->Name));
  IBCConVarnex.Close();
}

// IBCTrVarnex first, then the connection's default transaction when it is a different one and
// active: at most two entries, never the same one twice.
std::vector<TIBCTransaction*> TDM1::OpenTransactions() {
  std::vector<TIBCTransaction*> open;
  if (IBCTrVarnex.Active()) open.push_back(&IBCTrVarnex);
  TIBCTransaction* current = IBCConVarnex.DefaultTransaction();
  if (current && current != &IBCTrVarnex && current->Active()) open.push_back(current);
  return open;
}

void TDM1::RollbackOpenWork() {
  for (TIBCTransaction* tr : OpenTransactions()) {
    try {
      // Each rollback is tried on its own; a failure is logged and not rethrown, so the other
      // transaction still rolls back.
      tr->Rollback();
    } catch (const std::exception& error) {
      Log("rollback failed", Format("%s: %s", tr->Name, error.what()));
    }
  }
}

// Open work is committed only when run returns. Any exception, a failed commit included, rolls
// back every open transaction and is rethrown unchanged.
template <typename Run>
void TDM1::KeepWorkOnlyOnSuccess(Run run) {
  try {
    run();
    for (TIBCTransaction* tr : OpenTransactions()) tr->Commit();
  } catch (...) {
    RollbackOpenWork();
    throw;
  }
}

void TDM1::ExecuteDirectSQLScript(const std::string& AScript) {
  KeepWorkOnlyOnSuccess([&] { ExecuteSQLScript(AScript); });
}

void TDM1::RunDirectPascalScript(const std::string& AScript) {
  KeepWorkOnlyOnSuccess([&] { RunPascalScript(AScript); });
}

ScriptValue TDM1::EvaluateDirectPascal(const std::string& AExpression) {
  ScriptValue value;
  // The value is returned only after the commit has succeeded.
  KeepWorkOnlyOnSuccess([&] { value = EvaluatePascal(AExpression); });
  return value;
}

void TDM1::IBCConVarnexBeforeConnect() {
  AddMemoLine(FMemo, Format("Připojuji se k databázi, charset \"%s\"%s", IBCConVarnex.Charset, "\r\n"));
}

void TDM1::IBCConVarnexAfterConnect() {
  // On a connection confirmed as Firebird 2.1 or later, deletes this connection's and user's
  // udalosti rows with KOD -3 dated within 40 seconds of now.
  if (IsFirebird21())
    ExecSQL(Format(
        "delete from udalosti where DBPRIPOJENI = current_connection and KOD = %d and       UZIVATEL = "
        "current_user and       Abs(DateDiff(SECOND from DATUM to current_timestamp)) < 40",
        -3));
}

void TDM1::IBCConVarnexBeforeDisconnect() { AddMemoLine(FMemo, "Odpojuji se od databáze"); }

void TDM1::EnsureTransaction() {
  // Starts a transaction only when none is active, so repeated calls share one.
  if (!IBCTrVarnex.Active()) IBCTrVarnex.StartTransaction();
}

void TDM1::CommitTransaction() { IBCTrVarnex.Commit(); }

void TDM1::RollbackTransaction() { IBCTrVarnex.Rollback(); }

void TDM1::Log(const std::string& ATitle, const std::string& ADetail) {
  // Each entry is stamped with Now in XML date-time form.
  log_.push_back({XMLDateTimeToStr(Now()), ATitle, ADetail});
}

std::string TDM1::LogFileText() const {
  std::string text;
  for (const TSetupLogEntry& entry : log_)
    text += "[" + entry.Time + "]Error>" + Doubled(entry.Title, '>') + ">" + entry.Detail + "\r\n";
  return text;
}

std::string TDM1::LogFilePath() const {
  return IncludeTrailingPathDelimiter(HVRegistry1.AppRootSettings().AppDir) + "setrix.log";
}

void TDM1::SetLabelProgress(const std::string& AMsg, int32_t AProgress) {
  SetCtrlText(FLabel, AMsg);
  // A negative progress hides the bar instead of moving it. ProcessMessages then lets the label
  // and bar repaint during long work.
  if (AProgress < 0)
    ShowCtrl(FProgress, false);
  else
    SetProgressBarPos(FProgress, AProgress);
  Application()->ProcessMessages();
}

bool TDM1::ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  switch (AKind) {
    // Kinds other than the three listed do nothing here, and every kind answers true.
    case THDBProgressKind::pkMsg:
      AddMemoLine(FMemo, AMsg);
      break;
    case THDBProgressKind::pkMsgProgress:
      // Handled as two calls, the message first and then the progress.
      ShowProgress(THDBProgressKind::pkMsg, AData, AMsg);
      ShowProgress(THDBProgressKind::pkProgress, AData, AMsg);
      break;
    case THDBProgressKind::pkError:
      // The error goes to the application's handler instead of being thrown to the caller.
      Application()->HandleException(this, Exception(AMsg));
      break;
    default:
      break;
  }
  return true;
}

// --- Scripts ----------------------------------------------------------------------------------

void TDM1::ExecuteSQLScript(const std::string& AScript) {
  // Cleared first so an error left from an earlier script cannot abort this one.
  FLastSQLErr.clear();
  IBCScript1.SQL = AScript;
  IBCScript1.Execute();
  if (!FLastSQLErr.empty()) throw EAbort();
}

void TDM1::RunPascalScript(const std::string& AScript) {
  // Pending UI messages are handled and the previous script is cleared before the new text is
  // loaded.
  Application()->ProcessMessages();
  fsAddRTTIModules();
  fsScript1.Clear();
  fsScript1.Lines = AScript;
  bool compiled = false;
  try {
    compiled = fsScript1.Run();
  } catch (Exception& error) {
    // A runtime Exception keeps its own text, prefixed with the script's error position and
    // message, and is rethrown.
    error.SetMessage(Format("Chyba při spuštění pascal scriptu pozice: %s\r\n%s\r\n", fsScript1.ErrorPos(),
                            fsScript1.ErrorMsg()) +
                     error.Message());
    throw;
  }
  // Run answers false when the script did not compile; that becomes an exception carrying the
  // position and message.
  if (!compiled)
    throw Exception(
        Format("Chyba při spuštění pascal scriptu pozice: %s\r\n%s", fsScript1.ErrorPos(), fsScript1.ErrorMsg()));
}

ScriptValue TDM1::EvaluatePascal(const std::string& AExpression) { return fsScript1.Evaluate(AExpression); }

int32_t TDM1::ExecSQLParams(const std::string& ASQL) {
  TIBCConnectionHelper(IBCConVarnex).CheckConnected();
  EnsureTransaction();
  IBCSQLVarnex.SetSQL(ASQL);
  // The statement is unprepared on every exit, exceptions included, and any error from unpreparing
  // is swallowed.
  struct Unprepare {
    TIBCSQL& sql;
    ~Unprepare() {
      try {
        sql.Unprepare();
      } catch (...) {
      }
    }
  } unprepare{IBCSQLVarnex};
  IBCSQLVarnex.Prepare();
  const int type = IBCSQLVarnex.StatementType();
  // Counted before Execute, so a DDL statement that then fails still counts and still triggers the
  // reconnect in DoProcessXMLScript.
  if (type == isc_info_sql_stmt_ddl) ++FDDLCount;
  IBCSQLVarnex.Execute();
  // Select, insert, update and delete statements answer their affected row count; all others
  // answer 0.
  if (type >= isc_info_sql_stmt_select && type <= isc_info_sql_stmt_delete)
    return static_cast<int32_t>(IBCSQLVarnex.RowsAffected());
  return 0;
}

Variant TDM1::QueryValue(const std::string& ASQL, int32_t AFieldNo) {
  TIBCConnectionHelper(IBCConVarnex).CheckConnected();
  // The transaction is started first so the value is read inside IBCTrVarnex.
  EnsureTransaction();
  return TIBCConnectionHelper(IBCConVarnex).QueryValue(ASQL, AFieldNo, &IBCTrVarnex);
}

void TDM1::AddField(const std::string& ATableName, const std::string& AFieldName, const std::string& ADataType,
                    const std::string& ADescription, int32_t APosition) {
  AddMemoLine(FMemo, Format("Přidávám pole %s do tabulky %s na pozici %d", AFieldName, ATableName, APosition));
  ExecSQL(Format("ALTER TABLE %s ADD %s %s", ATableName, AFieldName, ADataType));
  // APosition is passed to ALTER POSITION unchanged.
  ExecSQL(Format("ALTER TABLE %s ALTER %s POSITION %d", ATableName, AFieldName, APosition));
  // The system tables are read-only from Firebird 3 on; COMMENT ON sets the same description.
  // Like the names, the description goes in as the script gives it: a script escapes its own
  // apostrophes, as for the update of the system table.
  ExecSQL(Format("COMMENT ON COLUMN %s.%s IS '%s'", ATableName, AFieldName, ADescription));
}

// --- Version scripts --------------------------------------------------------------------------

namespace {

THDBVersion ReadDatabaseVersion(TIBCQuery& query, const std::string& sql) {
  THDBVersion result;
  query.SetSQL(sql);
  struct Closer {
    TIBCQuery& q;
    // The query is closed on every exit, including a failed Open.
    ~Closer() { q.Close(); }
  } closer{query};
  query.Open();
  result.i = 1;
  // With POPISDB empty, the major, minor and release parts keep their defaults.
  if (!query.Eof()) {
    result.SetMajor(static_cast<uint16_t>(query.Fields(0).AsInteger()));
    result.SetMinor(static_cast<uint16_t>(query.Fields(1).AsInteger()));
    result.SetRelease(static_cast<uint16_t>(query.Fields(2).AsInteger()));
  }
  return result;
}

}  // namespace

THDBVersion TDM1::GetDatabaseVersion() {
  EnsureTransaction();
  // The transaction stays open after the read; callers commit it.
  return ReadDatabaseVersion(IBCQueryVarnex, "select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB");
}

THDBVersion TDM1::LockDatabaseVersion() {
  EnsureTransaction();
  // "with lock" locks the row inside IBCTrVarnex until that transaction commits or rolls back.
  return ReadDatabaseVersion(IBCQueryVarnex,
                             "select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB with lock");
}

void TDM1::DoProcessXMLScript(const std::string& AFileName, HWND AMemo, HWND ALabel, HWND AProgress) {
  IBCScript1.AutoDDL = false;
  XMLDBScript1.LoadFromFile(AFileName);
  FLastSQLErr.clear();
  // The handles are used by the memo and progress calls only until the end of this method, which
  // clears them on success and failure alike.
  FMemo = AMemo;
  FLabel = ALabel;
  FProgress = AProgress;
  ShowProgress(THDBProgressKind::pkMsg, {}, "");
  OpenConnection();
  Log("after open DB", "");
  ShowProgress(THDBProgressKind::pkMsg, {}, "");

  std::exception_ptr failure;
  try {
    const Variant count = QueryValue(
        "select count(*) from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'RELEASEVERSION' and       "
        "RDB$RELATION_NAME = 'POPISDB'",
        0);
    // The column is added as the fourth field and committed before the update, which then sets
    // RELEASEVERSION to 0 in the existing rows.
    if (count.AsInt64() == 0) {
      AddField("POPISDB", "RELEASEVERSION", "CISLOVERZE not null", "Číslo release", 4);
      CommitTransaction();
      ExecSQL("update POPISDB set RELEASEVERSION = 0");
      if (IBCTrVarnex.Active()) CommitTransaction();
    }
    const THDBVersion databaseVersion = GetDatabaseVersion();
    // Committed so that each item's locked read below begins in a fresh transaction.
    if (IBCTrVarnex.Active()) CommitTransaction();

    TXMLDBVersions& versions = XMLDBScript1.Versions();
    for (int i = 0; i < versions.Count(); ++i) {
      TXMLDBVersion& item = versions[i];
      // An item runs only while the database is still at a version before it: the version is
      // read again under the row's lock, which the item's commit releases, so that two
      // installers applying one script never both run an item (the second fails on the lock,
      // or finds the item applied and passes it over).
      const bool newer = item.Enabled() && item.Version() > databaseVersion;
      // LockDatabaseVersion runs only for items that already look newer.
      const bool stillNewer = newer && item.Version() > LockDatabaseVersion();
      if (newer && !stillNewer) CommitTransaction();  // another installer applied it meanwhile
      if (stillNewer) {
        std::string header = " update na verzi " + item.VersionString() + " ";
        while (header.size() < 54) header = header.size() % 2 == 1 ? "*" + header : header + "*";
        SetLabelProgress("Update na verzi " + item.VersionString(), -1);
        AddMemoLine(FMemo, Stars(54));
        AddMemoLine(FMemo, header);
        AddMemoLine(FMemo, Stars(54));
        AddMemoLine(FMemo, item.Description() + "\r\n");
        const std::string script = JoinScriptLines(item.Script());
        // "SQL" must match exactly, while PASCALSCRIPT is compared with SameText.
        if (item.ScriptLanguage() == "SQL") {
          ExecuteSQLScript(script);
        } else if (SameText(item.ScriptLanguage(), "PASCALSCRIPT")) {
          // Started first so the Pascal script finds IBCTrVarnex active.
          EnsureTransaction();
          RunPascalScript(script);
        } else {
          throw Exception(Format("Neznámý skriptovací jazyk \"%s\"", item.ScriptLanguage()));
        }
        // A script may leave a different default transaction on the connection. That one is
        // committed, or rolled back if the commit fails.
        TIBCTransaction* current = IBCConVarnex.DefaultTransaction();
        if (current != &IBCTrVarnex && current && current->Active()) {
          try {
            current->Commit();
          } catch (...) {
            if (current->Active()) current->Rollback();
            throw;
          }
        }
        AddMemoLine(FMemo, "");
        AddMemoLine(FMemo, "");
        // The version is stored only after the script's work has been committed; an item that
        // fails leaves the old version in place.
        EnsureTransaction();
        IBCSQLVarnex.SetSQL(Format("update POPISDB set MAJORVERSION = %d, MINORVERSION = %d, RELEASEVERSION = %d",
                                   item.VersionMajor(), item.VersionMinor(), item.VersionRelease()));
        IBCSQLVarnex.Execute();
        if (IBCTrVarnex.Active()) CommitTransaction();
      }
      // Checked after every item, skipped ones included. Any DDL counted by ExecSQLParams forces a
      // reconnect, then the count resets.
      if (FDDLCount > 0) {
        CloseConnection();
        OpenConnection();
        FDDLCount = 0;
      }
    }
  } catch (const std::exception& error) {
    // The failure is logged and IBCTrVarnex rolled back, ignoring a rollback error. The exception
    // is kept and rethrown only after the cleanup below.
    Log("Chyba v metodě TDM1.DoProcessXMLScript", error.what());
    try {
      if (IBCTrVarnex.Active()) RollbackTransaction();
    } catch (const std::exception&) {
    }
    failure = std::current_exception();
  }

  ShowProgress(THDBProgressKind::pkMsg, {}, "");
  try {
    // A failure between CloseConnection and OpenConnection in the loop can leave the connection
    // closed. An error here goes to the application handler instead of being thrown, so the loop's
    // failure is the one rethrown.
    OpenConnection();
    Log("after open DB", "");
  } catch (const std::exception& error) {
    Log("Chyba při nastavení databáze do režimu online", error.what());
    Application()->HandleException(this, error);
  }
  ShowProgress(THDBProgressKind::pkMsg, {}, "");
  FMemo = 0;
  FLabel = 0;
  FProgress = 0;
  // The exception from the loop is rethrown as it was, after the handles have been cleared.
  if (failure) std::rethrow_exception(failure);
}
