/*
 * Runs Pascal scripts against a fresh embedded Firebird database through the bindings, and
 * compares the values each script passed to Emit with expected strings. The Bindings fixture
 * registers the bindings, creates the schema the tests share, opens the connection and publishes
 * it as "database". Each test adds its own datasets or stored procedure as script objects and
 * removes their handles from ScriptObjects before the C++ object is destroyed. Tests that expect a
 * failure set Lines and call script.Run directly, because the Run helper asserts success.
 */
#include "database/script/script_bindings.h"

#include <gtest/gtest.h>

#include "database/connection/connection_helper.h"
#include "database/script/db_library.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/table_dataset.h"
#include "platform/fb/transaction.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

// A connection on a fresh embedded database, published to scripts as "database".
struct Bindings : testing::Test {
  // gtest builds a new fixture for each test, so every test gets its own database and never sees
  // another test's rows or DDL.
  EmbeddedDatabase db;
  std::unique_ptr<TIBCConnection> connection;
  TfsScript script;
  std::vector<std::string> out;

  void SetUp() override {
    // Constructing the component registers the bindings; it is local because registration does not
    // depend on the object staying alive.
    TfsIBDACRTTI component;  // brings the bindings in, as placing the component does
    // Unquoted names are stored upper case, so the tests refer to PEOPLE, ID, NAME, GEN_A and
    // R_OLD.
    db.Exec(std::vector<std::string>{"create table people (id integer not null primary key, name varchar(30))",
                                     "create generator gen_a", "create role r_old"});
    connection = db.NewConnection();
    connection->Open();
    // The class name given here selects which registered binding class answers calls on
    // "database".
    script.AddObject("database", connection.get(), "TIBCConnection");
    // Every value is turned into text, and Null becomes "<null>", so all expectations are string
    // vectors such as "True" or "0".
    script.AddMethod("procedure Emit(V: Variant)", [this](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
      out.push_back(a[0].IsNull() ? std::string("<null>") : a[0].AsString());
      return ScriptValue();
    });
  }
  void TearDown() override {
    // Both handles are dropped because scripts reach the default transaction through
    // database.DefaultTransaction, and neither handle may outlive the connection that owns it.
    ScriptObjects::Instance().Forget(connection.get());
    ScriptObjects::Instance().Forget(connection->DefaultTransaction());
  }

  void Run(const std::string& text) {
    // Cleared on each call, so an expectation sees only what the most recent run emitted.
    out.clear();
    script.Lines = text;
    // A fatal assertion inside a helper leaves only this function, so the calling test continues
    // and reports its own mismatch.
    ASSERT_TRUE(script.Run()) << script.ErrorPos() << " " << script.ErrorMsg();
  }
};

// Method and object names are matched regardless of letter case, and the connection's metadata
// checks also find PEOPLE when given 'people'. The table dataset's Exists later in this file does
// not ignore case.
TEST_F(Bindings, MetadataChecksIgnoreLetterCase) {
  Run("begin Emit(database.tableexists('PEOPLE')); Emit(database.TableExists('people')); Emit(DATABASE.TABLEEXISTS('nope'));"
      " Emit(database.FieldExists('PEOPLE', 'NAME')); Emit(database.GeneratorExists('GEN_A')); Emit(database.RoleExists('R_OLD'));"
      " Emit(database.GetTablePrimaryKeyConstraint('PEOPLE') <> ''); Emit(database.IsFirebirdConnect());"
      " Emit(database.ServerMajorVersion >= 3); Emit(database.QueryValue('select count(*) from people', 0)) end.");
  // The last value is "0" because PEOPLE is still empty.
  EXPECT_EQ(out, (std::vector<std::string>{"True", "True", "False", "True", "True", "True", "True", "True", "True", "0"}));
}

// Both the Add and the Create spelling of each DDL call are exercised. The checks come after
// CommitRetaining. GEN_B is created at 41, so gen_id(GEN_B, 1) yields 42.
TEST_F(Bindings, DdlWithDefaultsAndSharedBranches) {
  Run("begin database.CreateIndex('IX_NAME', 'PEOPLE', 'NAME'); database.CreateRole('R_NEW');"
      " database.AddDomain('D_ONE', 'integer', ''); database.CreateDomain('D_TWO', 'varchar(5)', 'popis');"
      " database.AddField('PEOPLE', 'A1', 'D_ONE', '', 2); database.CreateField('PEOPLE', 'A2', 'D_TWO', 'x', 3);"
      " database.CreateGenerator('GEN_B', 41, '');"
      " database.CommitRetaining;"
      " Emit(database.IndexExists('IX_NAME')); Emit(database.RoleExists('R_NEW'));"
      " Emit(database.FieldExists('PEOPLE', 'A1')); Emit(database.FieldExists('PEOPLE', 'A2'));"
      " Emit(database.QueryValue('select rdb$unique_flag from rdb$indices where rdb$index_name = ''IX_NAME''', 0));"
      " Emit(database.QueryValue('select gen_id(GEN_B, 1) from rdb$database', 0)) end.");
  EXPECT_EQ(out, (std::vector<std::string>{"True", "True", "True", "True", "0", "42"}));  // 0: not unique
}

// The cases run one after another on the same connection, so state carries over: the row inserted
// in the fourth case is the one the fifth case fails to delete and the seventh case selects.
TEST_F(Bindings, ConnectionMembersOfTheClassLibrary) {
  const struct {
    std::string statements;
    std::vector<std::string> emitted;
  } cases[] = {
      {"Emit(database.Connected); Emit(database.InTransaction)", {"True", "False"}},
      {"database.Disconnect; Emit(database.Connected); database.Connect; Emit(database.Connected)", {"False", "True"}},
      {"database.Connected := False; Emit(database.Connected); database.Connected := True; database.Connected := True;"
       " Emit(database.Connected)",
       {"False", "True"}},
      {"database.StartTransaction; Emit(database.InTransaction); Emit(database.DefaultTransaction.Active);"
       " database.ExecSQL('insert into people values (?, ?)', [1, 'Jana']); database.Commit;"
       " Emit(database.InTransaction); Emit(database.QueryValue('select count(*) from people', 0))",
       {"True", "True", "False", "1"}},
      {"database.StartTransaction; database.ExecSQL('delete from people', []); database.Rollback;"
       " Emit(database.QueryValue('select count(*) from people', 0))",
       {"1"}},
      {"database.DefaultTransaction.StartTransaction; Emit(database.InTransaction); database.DefaultTransaction.Rollback;"
       " Emit(database.InTransaction)",
       {"True", "False"}},
      {"Emit(database.ExecSQL('select name from people where id = ?', [1])); database.Rollback", {"Jana"}},
      {"Emit(database.Database = '" + db.path() + "'); Emit(database.Server); Emit(database.Username)",
       {"True", "", "SYSDBA"}},
  };
  // Each case is wrapped so that a script exception is recorded with its statements and the
  // remaining cases still run.
  for (const auto& c : cases) {
    try {
      Run("begin " + c.statements + " end.");
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.statements << ": " << e.what();
    }
    EXPECT_EQ(out, c.emitted) << c.statements;
    // Any transaction a case leaves open is rolled back, so the next case starts with
    // InTransaction False.
    if (connection->DefaultTransaction()->Active()) connection->DefaultTransaction()->Rollback();
  }
  // The password is not a member scripts can read.
  script.Lines = "begin Emit(database.Password) end.";
  std::string failure;
  try {
    if (!script.Run()) failure = script.ErrorMsg();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The message is compared verbatim; it names the member upper cased, as the engine reports it.
  EXPECT_EQ(failure, "Class TIBCConnection has no member 'PASSWORD'");
}

// The first insert is undone by RollbackRetaining (count 1, then 0). The second insert is kept by
// CommitRetaining, and ExecSQLEx on a select returns the first column, "Petr".
TEST_F(Bindings, RollbackRetainingUndoesWorkInTheDefaultTransaction) {
  Run("begin database.ExecSQLEx('insert into people values (?, ?)', [1, 'Jana']); Emit(database.QueryValue('select count(*) from people', 0));"
      " database.RollbackRetaining; Emit(database.QueryValue('select count(*) from people', 0));"
      " database.ExecSQLEx('insert into people values (?, ?)', [2, 'Petr']); database.CommitRetaining;"
      " Emit(database.ExecSQLEx('select name from people where id = ?', [2])) end.");
  EXPECT_EQ(out, (std::vector<std::string>{"1", "0", "Petr"}));
}

// GetGeneratorNames replaces the list's contents, so 'stale' is gone. GetRelationNames returns the
// number of names found. The privilege mask (1 shl 1) or (1 shl 2) is 2 + 4 = 6; ANDing the
// granted set with it gives 6 only when both bits were granted.
TEST_F(Bindings, NameListsAndPrivilegesAsIntegers) {
  Run("var l: TStringList; p: Integer; begin l := TStringList.Create; try"
      " l.Add('stale'); database.GetGeneratorNames(l); Emit(l.CommaText);"
      " l.Clear; Emit(database.GetRelationNames(l, True, False, False, [])); Emit(l.CommaText);"
      " database.GetFieldNames('PEOPLE', l); Emit(l.CommaText);"
      " p := database.GrantPrivileges('R_OLD', 'PEOPLE', 13, 0, (1 shl 1) or (1 shl 2)); database.CommitRetaining;"
      " Emit(database.GetPrivileges('R_OLD', 'PEOPLE', 13, 0) and ((1 shl 1) or (1 shl 2)));"
      " finally l.Free end end.");
  // The size is asserted first so the indexed checks below cannot read past the end.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "GEN_A");
  EXPECT_EQ(out[1], "1");
  EXPECT_EQ(out[2], "PEOPLE");
  EXPECT_EQ(out[3], "ID,NAME");
  EXPECT_EQ(out[4], "6");
}

// The primary key lists b before a. QueryKeyFields returns the key fields in that order joined by
// ';' and also replaces the list's old content, which gives "B,A" as CommaText.
TEST_F(Bindings, DatasetKeyFields) {
  db.Exec(std::vector<std::string>{"create table pair (a integer not null, b integer not null, c integer, primary key (b, a))"});
  TIBCQuery query(connection.get(), "IBCQueryVarnex");
  script.AddObject("dataset", &query, "TIBCQuery");
  Run("var l: TStringList; begin l := TStringList.Create; l.Add('old'); Emit(dataset.QueryKeyFields('PAIR', l)); Emit(l.CommaText); l.Free end.");
  ScriptObjects::Instance().Forget(&query);
  EXPECT_EQ(out, (std::vector<std::string>{"B;A", "B,A"}));
}

// Lock and Unlock reach the dataset's row lock: another attachment cannot change the row while
// the script holds it, and can once the script gives it back.
TEST_F(Bindings, DatasetLockOptionsAndUpdateStatement) {
  // The row is inserted before the script runs, so the dataset has a current row to lock.
  db.Exec(std::vector<std::string>{"insert into people values (1, 'Jana')"});
  auto other = db.NewConnection("Other");
  other->Open();
  // A second attachment tries to update the row in its own transaction. An EIBCError counts as
  // locked; on success the update is rolled back so the row stays unchanged for later checks.
  auto otherCanWrite = [&] {
    TIBCConnectionHelper helper(*other);
    TIBCTransaction transaction(other.get(), "OtherTransaction");
    transaction.StartTransaction();
    try {
      helper.ExecSQLStatement("update people set name = 'Petr' where id = 1", &transaction);
    } catch (const EIBCError&) {
      return false;
    }
    transaction.Rollback();
    return true;
  };
  TIBCQuery query(connection.get(), "IBCQueryVarnex");
  query.AutoCommit = false;
  script.AddObject("dataset", &query, "TIBCQuery");
  script.AddMethod("procedure Check", [&](void*, const TfsClassInfo*, const std::string&, TfsArgs&) {
    out.push_back(otherCanWrite() ? "free" : "locked");
    return ScriptValue();
  });
  // The expected order is free before Lock, locked after it and free after Unlock. The second,
  // upper-cased UNLOCK runs with no lock held and must not raise, because Run asserts success.
  Run("begin dataset.SQL.Text := 'select id, name from people where id = :id'; dataset.ParamByName('ID').AsInteger := 1;"
      " dataset.Open; Emit(dataset.FieldByName('NAME').AsString); Check; dataset.Lock; Check; dataset.Unlock; Check;"
      " dataset.UNLOCK; dataset.Close end.");
  EXPECT_EQ(out, (std::vector<std::string>{"Jana", "free", "locked", "free"}));

  // Options is read twice and compares equal, so both reads reach the same object. The one-line
  // update text gives a count of 1, and SelectSQL returns the dataset's SQL with a CRLF line
  // ending.
  Run("begin Emit(dataset.Options <> nil); Emit(dataset.Options = dataset.Options);"
      " dataset.UpdateSQL.Text := 'update people set name = :name where id = :old_id'; Emit(dataset.UpdateSQL.Count);"
      " Emit(dataset.SelectSQL.Text) end.");
  EXPECT_EQ(out, (std::vector<std::string>{"True", "True", "1", "select id, name from people where id = :id\r\n"}));
  // After this call the query's SQLUpdate holds the script's update text without the trailing line
  // break.
  ApplyScriptSQL(query);
  EXPECT_EQ(query.SQLUpdate, "update people set name = :name where id = :old_id");
  query.SQLUpdate = "update people set name = 'x'";  // the host's change shows in the script's list
  Run("begin Emit(dataset.UpdateSQL.Strings[0]) end.");
  EXPECT_EQ(out, (std::vector<std::string>{"update people set name = 'x'"}));
  ScriptObjects::Instance().Forget(&query);
  // Options has its own handle, separate from the query's, so it is forgotten too.
  ScriptObjects::Instance().Forget(&query.Options);
}

// Tables whose names need quoting: the dataset reads one and empties it, and drops another (the
// engine may still be collecting the emptied table's deleted rows, which keeps it in use a while).
TEST_F(Bindings, TableDatasetReadsEmptiesAndDrops) {
  db.Exec(std::vector<std::string>{"create table \"Mixed \"\"Name\" (v integer)", "insert into \"Mixed \"\"Name\" values (7)",
                                   "insert into \"Mixed \"\"Name\" values (8)", "create table \"drop me\" (v integer)",
                                   "insert into \"drop me\" values (1)"});
  TIBCTable table(connection.get(), "IBCTableVarnex");
  table.TableName = "Mixed \"Name";
  script.AddObject("tbl", &table, "TIBCTable");
  // PrepareSQL runs before each Open to build the select. After EmptyTable the reopened dataset is
  // at Eof.
  Run("begin Emit(tbl.Exists); tbl.PrepareSQL; tbl.Open; Emit(tbl.Fields[0].AsInteger); tbl.Next; Emit(tbl.Fields[0].AsInteger);"
      " tbl.EmptyTable; tbl.PrepareSQL; tbl.Open; Emit(tbl.Eof); tbl.Close end.");
  EXPECT_EQ(out, (std::vector<std::string>{"True", "7", "8", "True"}));
  EXPECT_EQ(table.SQL(), "select * from \"Mixed \"\"Name\"");
  // The emptying is checked through a separate helper on the same connection, outside the script.
  EXPECT_EQ(TIBCConnectionHelper(*connection).QueryValue("select count(*) from \"Mixed \"\"Name\"", 0).AsInteger(), 0);
  table.TableName = "drop me";
  Run("begin tbl.PrepareSQL; tbl.Open; Emit(tbl.Fields[0].AsInteger); tbl.DeleteTable; Emit(tbl.Exists) end.");
  EXPECT_EQ(out, (std::vector<std::string>{"1", "False"}));  // dropping an open dataset's table
  EXPECT_FALSE(TIBCConnectionHelper(*connection).TableExists("drop me"));
  table.TableName = "PEOPLE";  // a name that differs from a real one only in case is another name
  EXPECT_TRUE(table.Exists());
  table.TableName = "people";
  EXPECT_FALSE(table.Exists());
  ScriptObjects::Instance().Forget(&table);
}

// PrepareSQL builds the call text from the procedure's input parameters. A parameter named with a
// space gets the name P2, a procedure without inputs gets no parentheses, and the query form
// selects from the procedure.
TEST_F(Bindings, StoredProcedureCallsAreBuiltFromItsInputParameters) {
  db.Exec(std::vector<std::string>{
      "create procedure add_person (pid integer, \"the name\" varchar(30)) as begin insert into people values (:pid, :\"the name\"); end",
      "create procedure people_from (first_id integer) returns (name varchar(30)) as begin"
      " for select name from people where id >= :first_id order by id into :name do suspend; end",
      "create procedure no_args as begin insert into people values (99, 'auto'); end"});
  TIBCStoredProc proc(connection.get(), "IBCStoredProcVarnex");
  script.AddObject("proc", &proc, "TIBCStoredProc");
  struct Case {
    std::string name;
    bool isQuery;
    std::string sql;
  } cases[] = {
      {"ADD_PERSON", false, "execute procedure ADD_PERSON(:PID, :P2)"},
      {"PEOPLE_FROM", true, "select * from PEOPLE_FROM(:FIRST_ID)"},
      {"NO_ARGS", false, "execute procedure NO_ARGS"},
  };
  for (const Case& c : cases) {
    proc.StoredProcName = c.name;
    Run(std::string("begin proc.PrepareSQL(") + (c.isQuery ? "True" : "False") + ") end.");
    EXPECT_EQ(proc.SQL(), c.sql) << c.name;
  }
  proc.StoredProcName = "ADD_PERSON";
  // The lowercase 'pid' finds the parameter PID, and the second parameter is reached by position
  // as P2.
  Run("begin proc.PrepareSQL(False); Emit(proc.Params.Count); proc.ParamByName('pid').AsInteger := 5;"
      " proc.Params[1].AsString := 'Eva'; Emit(proc.Params.Items[0].Name); Emit(proc.ParamByName('P2').AsString); proc.ExecProc end.");
  EXPECT_EQ(out, (std::vector<std::string>{"2", "PID", "Eva"}));
  proc.StoredProcName = "NO_ARGS";
  // With the text emptied, ExecProc builds the call itself, and NO_ARGS inserts row 99. The select
  // from id 1 then returns Eva (id 5) and auto (id 99).
  proc.SetSQL("");
  Run("begin proc.ExecProc end.");  // prepares the call itself when no text is set
  proc.StoredProcName = "PEOPLE_FROM";
  Run("begin proc.PrepareSQL(True); proc.Params.ParamByName('FIRST_ID').Value := 1; proc.Open; while not proc.Eof do begin Emit(proc.FieldByName('NAME').AsString); proc.Next end; proc.Close end.");
  EXPECT_EQ(out, (std::vector<std::string>{"Eva", "auto"}));
  proc.StoredProcName = "MISSING";
  script.Lines = "begin proc.PrepareSQL(False) end.";
  // An unknown procedure name raises during PrepareSQL.
  EXPECT_THROW(script.Run(), Exception);
  ScriptObjects::Instance().Forget(&proc);
}

// Each failure reaches the caller of script.Run with its own exception type and message.
TEST_F(Bindings, ErrorsReachTheScriptsCaller) {
  script.Lines = "begin database.GetTablePrimaryKeyIndex('PEOPLE') end.";
  try {
    script.Run();
    FAIL();
  } catch (const Exception& e) {
    // The text is compared verbatim, so any change to the wording breaks this check.
    EXPECT_EQ(e.Message(), "Metoda TIBCConnection.GETTABLEPRIMARYKEYINDEX není implementována!");
  }
  script.Lines = "begin database.GetTableNames(5, True) end.";
  // Passing 5 where a string list is expected raises EInvalidCast, and so does passing an
  // Exception object on the next check.
  EXPECT_THROW(script.Run(), EInvalidCast);
  script.Lines = "var e: Exception; begin e := Exception.Create('x'); try database.GetFieldNames('PEOPLE', e) finally e.Free end end.";
  EXPECT_THROW(script.Run(), EInvalidCast);
  script.Lines = "begin database.AddField('PEOPLE', 'X', Null, '', 1) end.";
  EXPECT_THROW(script.Run(), EConvertError);  // the data type's strict text conversion
  TIBCQuery query(connection.get(), "IBCQueryLock");
  script.AddObject("dataset", &query, "TIBCQuery");
  script.Lines = "begin dataset.SQL.Text := 'select id from people'; dataset.Open; dataset.Lock end.";
  try {
    script.Run();
    FAIL();
  } catch (const Exception& e) {
    // The dataset's message passes through the bindings unchanged, prefixed with the component
    // name.
    EXPECT_EQ(e.Message(), "IBCQueryLock: no current row");  // the dataset's own error, unchanged
  }
  script.Lines = "begin dataset.ParamByName('nope').AsString := 'x' end.";
  EXPECT_THROW(script.Run(), Exception);
  ScriptObjects::Instance().Forget(&query);
  connection->Close();
  script.Lines = "begin Emit(database.ServerMajorVersion) end.";
  // Once the connection is closed, reading ServerMajorVersion raises the helper's own error type.
  EXPECT_THROW(script.Run(), EHIBDACClassHelperError);
}

}  // namespace
