/*
 * Runs scripts against an embedded Firebird database through the dataset and transaction objects
 * and checks the values they Emit. Each test starts from table t with two rows: id 1 'Jana' with a
 * date and score 1.5, and id 2 'Petr' whose born and score are null. Emit turns Null into "<null>"
 * and anything else into its string, so every expected value is a string.
 */
#include "database/script/db_library.h"

#include <gtest/gtest.h>

#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

struct DbScript : testing::Test {
  EmbeddedDatabase db;
  std::unique_ptr<TIBCConnection> connection;
  std::unique_ptr<TIBCTransaction> transaction;
  std::unique_ptr<TIBCQuery> query;
  TfsScript script;
  std::vector<std::string> out;

  void SetUp() override {
    fsDBRTTIInitialize();
    db.Exec(std::vector<std::string>{"create table t (id integer, name varchar(20), born date, score double precision)",
                                     "insert into t values (1, 'Jana', '2001-02-03', 1.5)",
                                     "insert into t values (2, 'Petr', null, null)"});
    connection = db.NewConnection();
    connection->Open();
    // The query runs in this explicit transaction with AutoCommit off, so its changes stay
    // uncommitted until the transaction is ended.
    transaction = std::make_unique<TIBCTransaction>(connection.get(), "IBCTrVarnex");
    query = std::make_unique<TIBCQuery>(connection.get(), "IBCQueryVarnex");
    query->SetTransaction(transaction.get());
    query->AutoCommit = false;
    // Scripts reach the query under the name dataset and the transaction under the name
    // transaction.
    script.AddObject("dataset", query.get(), "TDataSet");
    script.AddObject("transaction", transaction.get(), "TIBCTransaction");
    script.AddMethod("procedure Emit(V: Variant)", [this](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
      out.push_back(a[0].IsNull() ? std::string("<null>") : a[0].AsString());
      return ScriptValue();
    });
  }
  void TearDown() override {
    // Drops the script handles of both objects before the fixture's unique_ptrs destroy them,
    // which happens after TearDown.
    ScriptObjects::Instance().Forget(query.get());
    ScriptObjects::Instance().Forget(transaction.get());
  }
};

TEST_F(DbScript, ReadsRowsAndFields) {
  script.Lines =
      "begin dataset.SQL.Text := 'select id, name, born, score from t order by id'; dataset.Open;"
      " while not dataset.Eof do begin"
      "   Emit(dataset.FieldByName('ID').AsInteger + 10); Emit(dataset.FieldByName('name').AsString);"
      "   Emit(dataset.FieldByName('BORN').IsNull); Emit(dataset.Fields[3].Value); dataset.Next end;"
      " Emit(dataset.RecordCount); dataset.Close; Emit(dataset.Active) end.";
  ASSERT_TRUE(script.Run()) << script.ErrorMsg();
  // ID 1 plus 10 gives 11. Petr's null born makes IsNull True, and his null score shows as
  // "<null>". RecordCount is 2 once every row has been read, and Active is False after Close.
  EXPECT_EQ(out, (std::vector<std::string>{"11", "Jana", "False", "1.5", "12", "Petr", "True", "<null>", "2", "False"}));
}

TEST_F(DbScript, FirstGoesBackToTheFirstRow) {
  script.Lines =
      "begin dataset.SQL.Text := 'select name from t order by id'; dataset.First; Emit(dataset.Active);"
      " dataset.Open; dataset.First; Emit(dataset.FieldByName('NAME').AsString);"
      " dataset.Next; Emit(dataset.FieldByName('NAME').AsString); dataset.First;"
      " Emit(dataset.FieldByName('NAME').AsString); Emit(dataset.RecordCount);"
      " while not dataset.Eof do dataset.Next; dataset.First; Emit(dataset.Eof); Emit(dataset.FieldByName('NAME').AsString);"
      " dataset.SQL.Text := 'select name from t where id = 1'; dataset.Open; dataset.Next; Emit(dataset.Eof);"
      " dataset.First; Emit(dataset.FieldByName('NAME').AsString);"
      " dataset.SQL.Text := 'select name from t where id = 0'; dataset.Open; dataset.First; Emit(dataset.Eof) end.";
  ASSERT_TRUE(script.Run()) << script.ErrorMsg();
  // First before Open leaves the dataset closed (False). After Next, First reopens back to Jana
  // and RecordCount restarts at 1, and after reading to Eof, First clears Eof. With one row, Next
  // reaches Eof and First reopens it; with no rows, First keeps Eof True.
  EXPECT_EQ(out, (std::vector<std::string>{"False", "Jana", "Petr", "Jana", "1", "False", "Jana", "True", "Jana",
                                           "True"}));
}

TEST_F(DbScript, TransactionsAndStatements) {
  script.Lines =
      "begin transaction.StartTransaction; Emit(transaction.Active);"
      " dataset.SQL.Clear; dataset.SQL.Add('insert into t (id) values (3)'); dataset.ExecSQL;"
      " transaction.Rollback; Emit(transaction.Active);"
      " dataset.SQL.Text := 'select count(*) as n from t'; dataset.Open; Emit(dataset.FieldByName('N').AsInteger) end.";
  ASSERT_TRUE(script.Run()) << script.ErrorMsg();
  // The insert runs inside the started transaction. Rollback undoes it and ends the transaction,
  // so the count stays 2.
  EXPECT_EQ(out, (std::vector<std::string>{"True", "False", "2"}));
}

TEST_F(DbScript, DatabaseErrorsReachTheHostUnchanged) {
  script.Lines = "begin\n dataset.SQL.Text := 'select nothing from nowhere';\n dataset.Open end.";
  EXPECT_THROW(script.Run(), EIBCError);
  EXPECT_EQ(script.ErrorPos(), "3:2");
  script.Lines = "begin dataset.SQL.Text := 'select id from t'; dataset.Open; dataset.FieldByName('NOPE') end.";
  // FieldHandle validates the name first, so the unknown field raises.
  EXPECT_THROW(script.Run(), Exception);
}

// Parameters set by the script reach the statement; a new text brings new parameters, and a
// handle of a parameter the text no longer has raises instead of writing somewhere else.
TEST_F(DbScript, ParametersSetByName) {
  script.Lines =
      "var p: TParam; begin dataset.SQL.Text := 'insert into t (id, name, born, score) values (:id, :name, ?, :score)';"
      " Emit(dataset.Params.Count); p := dataset.ParamByName('NAME'); Emit(p.IsNull); Emit(p.Value); Emit(p.AsInteger);"
      " dataset.ParamByName('id').AsInteger := 3; p.AsString := 'Eva'; dataset.Params[2].AsDateTime := EncodeDate(2020, 5, 6);"
      " dataset.Params.ParamByName('SCORE').Value := Null; Emit(dataset.Params[2].Name = ''); Emit(p.IsNull);"
      " dataset.ExecSQL;"
      " p.Clear; Emit(p.IsNull); dataset.ParamByName('ID').AsLargeInt := 4; dataset.ParamByName('SCORE').AsFloat := 2.25;"
      " dataset.ExecSQL;"
      " dataset.SQL.Text := 'select name, born, score from t where id >= :first order by id'; dataset.ParamByName('FIRST').AsInteger := 3;"
      " dataset.Open; while not dataset.Eof do begin Emit(dataset.Fields[0].Value); Emit(dataset.Fields[1].Value);"
      " Emit(dataset.Fields[2].Value); dataset.Next end; dataset.Close;"
      " p.AsString := 'stale' end.";
  try {
    script.Run();
    ADD_FAILURE() << "the last line writes a parameter the new text does not have";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parameter 'NAME' not found");
  }
  const std::string born = ScriptDateTimeText(EncodeDateTime(2020, 5, 6).Value);
  // The statement has four markers, and the unassigned NAME reads as Null and 0. The first insert
  // gets id 3, Eva, the date and a Null score. Clear turns NAME back to Null, so the second insert
  // gets id 4, no name, the date still set from before, and 2.25. The select from id 3 returns
  // those two rows.
  EXPECT_EQ(out, (std::vector<std::string>{"4", "True", "<null>", "0", "True", "False", "True",  //
                                           "Eva", born, "<null>", "<null>", born, "2.25"}));
  // The applied text has no trailing CR LF, because ApplyScriptSQL removed it.
  EXPECT_EQ(query->SQL(), "select name, born, score from t where id >= :first order by id");
}

}  // namespace
