/*
 * Checks the script bindings of the database connection and query by running small Pascal-like
 * scripts through TfsScript against a fresh embedded database. The database holds a people table,
 * the generator GEN_A and the role R_OLD. The fixture publishes the open connection to scripts as
 * database and adds an Emit procedure that appends the text of each argument to out. Each test
 * compares out with the expected texts, or checks which exception the script run raises. Objects
 * published to scripts are dropped from ScriptObjects before they are destroyed.
 */
#include "database/script_bindings.h"

#include <gtest/gtest.h>

#include "database/connection_helper.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

// A connection on a fresh embedded database, published to scripts as "database".
struct Bindings : testing::Test {
  // Created per test, so every test starts from the same three objects and an empty people table.
  EmbeddedDatabase db;
  std::unique_ptr<TIBCConnection> connection;
  TfsScript script;
  std::vector<std::string> out;

  void SetUp() override {
    TfsIBDACRTTI component;  // brings the bindings in, as placing the component does
    db.Exec(std::vector<std::string>{"create table people (id integer not null primary key, name varchar(30))",
                                     "create generator gen_a", "create role r_old"});
    connection = db.NewConnection();
    connection->Open();
    // From here scripts reach the connection's methods by the name database, in any letter case.
    script.AddObject("database", connection.get(), "TIBCConnection");
    // Emit records null as "<null>" and anything else through AsString, so Booleans arrive as
    // "True" or "False". It returns an empty ScriptValue because it is declared as a procedure.
    script.AddMethod("procedure Emit(V: Variant)", [this](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
      out.push_back(a[0].IsNull() ? std::string("<null>") : a[0].AsString());
      return ScriptValue();
    });
  }
  // Removes the connection from the process-wide object table while the connection still exists,
  // because the fixture destroys it right after.
  void TearDown() override { ScriptObjects::Instance().Forget(connection.get()); }

  void Run(const std::string& text) {
    // Cleared first, so each check sees only the output of the script it just ran.
    out.clear();
    script.Lines = text;
    ASSERT_TRUE(script.Run()) << script.ErrorPos() << " " << script.ErrorMsg();
  }
};

TEST_F(Bindings, MetadataChecksIgnoreLetterCase) {
  Run("begin Emit(database.tableexists('PEOPLE')); Emit(database.TableExists('people')); Emit(DATABASE.TABLEEXISTS('nope'));"
      " Emit(database.FieldExists('PEOPLE', 'NAME')); Emit(database.GeneratorExists('GEN_A')); Emit(database.RoleExists('R_OLD'));"
      " Emit(database.GetTablePrimaryKeyConstraint('PEOPLE') <> ''); Emit(database.IsFirebirdConnect());"
      " Emit(database.ServerMajorVersion >= 3); Emit(database.QueryValue('select count(*) from people', 0)) end.");
  // The mixed-case calls give the same results, showing that method names and metadata names are
  // matched regardless of case. The last "0" is the row count of the still empty people table.
  EXPECT_EQ(out, (std::vector<std::string>{"True", "True", "False", "True", "True", "True", "True", "True", "True", "0"}));
}

TEST_F(Bindings, DdlWithDefaultsAndSharedBranches) {
  // The empty texts passed to AddDomain, AddField and CreateGenerator take their defaults. GEN_B
  // starts at 41, so gen_id(GEN_B, 1) later returns 42. CommitRetaining commits the DDL but keeps
  // the transaction, so the checks that follow see the new objects.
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

TEST_F(Bindings, RollbackRetainingUndoesWorkInTheDefaultTransaction) {
  // The first insert is visible inside the default transaction (count 1), and RollbackRetaining
  // discards it (count 0). The second insert is committed, and ExecSQLEx on a select returns the
  // first field of the row, "Petr".
  Run("begin database.ExecSQLEx('insert into people values (?, ?)', [1, 'Jana']); Emit(database.QueryValue('select count(*) from people', 0));"
      " database.RollbackRetaining; Emit(database.QueryValue('select count(*) from people', 0));"
      " database.ExecSQLEx('insert into people values (?, ?)', [2, 'Petr']); database.CommitRetaining;"
      " Emit(database.ExecSQLEx('select name from people where id = ?', [2])) end.");
  EXPECT_EQ(out, (std::vector<std::string>{"1", "0", "Petr"}));
}

TEST_F(Bindings, NameListsAndPrivilegesAsIntegers) {
  // l gets a stale entry before GetGeneratorNames, and the result is only "GEN_A", so the name
  // lists replace their contents. The mask (1 shl 1) or (1 shl 2) is 2 + 4 = 6, so reading back 6
  // shows that both granted bits are in place.
  Run("var l: TStringList; p: Integer; begin l := TStringList.Create; try"
      " l.Add('stale'); database.GetGeneratorNames(l); Emit(l.CommaText);"
      " l.Clear; Emit(database.GetRelationNames(l, True, False, False, [])); Emit(l.CommaText);"
      " database.GetFieldNames('PEOPLE', l); Emit(l.CommaText);"
      " p := database.GrantPrivileges('R_OLD', 'PEOPLE', 13, 0, (1 shl 1) or (1 shl 2)); database.CommitRetaining;"
      " Emit(database.GetPrivileges('R_OLD', 'PEOPLE', 13, 0) and ((1 shl 1) or (1 shl 2)));"
      " finally l.Free end end.");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], "GEN_A");
  EXPECT_EQ(out[1], "1");
  EXPECT_EQ(out[2], "PEOPLE");
  EXPECT_EQ(out[3], "ID,NAME");
  EXPECT_EQ(out[4], "6");
}

TEST_F(Bindings, DatasetKeyFields) {
  // The key is declared as (b, a), so the expected "B;A" shows the order of the key itself rather
  // than the column order.
  db.Exec(std::vector<std::string>{"create table pair (a integer not null, b integer not null, c integer, primary key (b, a))"});
  TIBCQuery query(connection.get(), "IBCQueryVarnex");
  script.AddObject("dataset", &query, "TIBCQuery");
  Run("var l: TStringList; begin l := TStringList.Create; l.Add('old'); Emit(dataset.QueryKeyFields('PAIR', l)); Emit(l.CommaText); l.Free end.");
  // Dropped by hand because query is a local that ends with this test, not in TearDown.
  ScriptObjects::Instance().Forget(&query);
  EXPECT_EQ(out, (std::vector<std::string>{"B;A", "B,A"}));
}

TEST_F(Bindings, ErrorsReachTheScriptsCaller) {
  // A method with no implementation raises Exception out of Run itself, with its qualified name in
  // upper case in the message.
  script.Lines = "begin database.GetTablePrimaryKeyIndex('PEOPLE') end.";
  try {
    script.Run();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Metoda TIBCConnection.GETTABLEPRIMARYKEYINDEX není implementována!");
  }
  // Wrong argument kinds fail as casts: an integer where a list is expected here, and an Exception
  // object instead of a TStringList below.
  script.Lines = "begin database.GetTableNames(5, True) end.";
  EXPECT_THROW(script.Run(), EInvalidCast);
  script.Lines = "var e: Exception; begin e := Exception.Create('x'); try database.GetFieldNames('PEOPLE', e) finally e.Free end end.";
  EXPECT_THROW(script.Run(), EInvalidCast);
  script.Lines = "begin database.AddField('PEOPLE', 'X', Null, '', 1) end.";
  EXPECT_THROW(script.Run(), EConvertError);  // the data type's strict text conversion
  // Every call after Close fails with the helper's own error, even a plain property read.
  connection->Close();
  script.Lines = "begin Emit(database.ServerMajorVersion) end.";
  EXPECT_THROW(script.Run(), EHIBDACClassHelperError);
}

}  // namespace
