/*
 * Checks the splitter against a table of scripts and against the line, number and kind it gives
 * each statement, then runs TIBCScript on embedded databases. The runner tests cover stopping at
 * the first error with that error raised, going on or aborting through OnError, and AutoCommit per
 * statement. A final test runs the same script through isql, then dumps and compares both
 * databases. Each runner test creates its table through the fixture, then opens its own
 * connection, so the script runs in that connection's default transaction.
 */
#include "platform/fb/sql_script.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

// One row of the splitter table: name becomes the test's name, and texts holds the statement texts
// expected, in order.
struct SplitCase {
  const char* name;
  const char* script;
  std::vector<std::string> texts;  // statement texts, in order
};

// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& os, const SplitCase& c) { return os << c.name; }

class SplitTest : public testing::TestWithParam<SplitCase> {};

// Only the texts are compared; numbers, lines and kinds are checked by the test below the table.
TEST_P(SplitTest, GivesTheStatements) {
  const SplitCase& c = GetParam();
  std::vector<std::string> texts;
  for (const TSqlScriptStatement& st : SplitSqlScript(c.script)) texts.push_back(st.text);
  EXPECT_EQ(texts, c.texts);
}

const SplitCase kSplitCases[] = {
    {"plain", "a;b ;\n c", {"a", "b", "c"}},
    {"semicolon_and_dashes_in_strings", "insert into t values ('x;y--z');select 1", {"insert into t values ('x;y--z')", "select 1"}},
    {"doubled_quotes", "select 'it''s;' from \"my \"\"t;\"\"\";x", {"select 'it''s;' from \"my \"\"t;\"\"\"", "x"}},
    {"comment_hides_terminator", "select 1 -- not the end;\n from r;\nselect 2 /* ; */ from r;",
     {"select 1 -- not the end;\n from r", "select 2 /* ; */ from r"}},
    {"trailing_comment", "create table t (a int); -- done", {"create table t (a int)"}},
    {"comment_only_last_line", "select 1;\n/* the end */\n-- really", {"select 1"}},
    {"leading_comments_are_not_part", "-- header\n/* block */ select 1;", {"select 1"}},
    {"slash_alone_on_a_line", "select 1\n/\nselect 2\n  /  \nselect 3 / 4", {"select 1", "select 2", "select 3 / 4"}},
    {"set_term_body", "set term ^ ;\ncreate procedure p as begin exit; end^\nset term ; ^\nselect 1;",
     {"create procedure p as begin exit; end", "select 1"}},
    {"set_term_kept_until_changed", "SET TERM !! ;\na; b !! c; d!!", {"a; b", "c; d"}},
    {"empty_statements", ";;\n;  ; a;;", {"a"}},
    {"unterminated_string_goes_to_server", "select 1; select 'open", {"select 1", "select 'open"}},
    {"unterminated_comment", "select 1; /* open", {"select 1"}},
};

// Case names are used as test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(SqlScript, SplitTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SplitSqlScript, NumbersLinesAndCommands) {
  auto st = SplitSqlScript("\n\n  select 1;\ncommit work;\nrollback retaining;\nset echo on;\nselect\n2");
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(st[0].line, 3);
  EXPECT_EQ(st[0].number, 1);
  EXPECT_EQ(st[1].kind, TSqlStatementKind::Commit);
  EXPECT_FALSE(st[1].retaining);
  EXPECT_EQ(st[2].kind, TSqlStatementKind::Rollback);
  EXPECT_TRUE(st[2].retaining);
  EXPECT_EQ(st[3].kind, TSqlStatementKind::Ignored);
  EXPECT_EQ(st[4].number, 4);
  EXPECT_EQ(st[4].line, 7);
  EXPECT_EQ(SplitSqlScript("commit retaining now").at(0).kind, TSqlStatementKind::Sql);
}

// Returns the first column of the first row, so sql must give one row, as count(*) does.
int64_t Count(TIBCConnection& c, const std::string& sql) {
  TIBCQuery q(&c);
  q.SetSQL(sql);
  q.Open();
  int64_t n = q.Fields(0).AsInt64();
  q.Close();
  return n;
}

TEST(TIBCScript, FirstFailingStatementStopsWithItsErrorUnchanged) {
  EmbeddedDatabase db;
  db.Exec(std::vector<std::string>{"create table t (a integer not null primary key)"});
  auto c = db.NewConnection();
  c->Open();
  TIBCScript script(c.get());
  script.SQL = "insert into t values (1);\n\ninsert into t values (1);\ninsert into t values (3);";
  std::string seen;
  script.OnError = [&](TIBCScript&, const std::exception& e, const TSqlScriptStatement& st, TErrorAction& action) {
    seen = e.what();
    EXPECT_EQ(action, TErrorAction::eaFail);
    EXPECT_EQ(st.number, 2);
  };
  try {
    script.Execute();
    FAIL() << "the duplicate key did not fail";
  } catch (const EIBCError& e) {
    EXPECT_EQ(seen, e.what());
    EXPECT_NE(std::string(e.what()).find("PRIMARY"), std::string::npos) << e.what();
  }
  EXPECT_EQ(script.StatementsRun(), 1);
  EXPECT_EQ(script.ErrorStatement().number, 2);
  EXPECT_EQ(script.ErrorStatement().line, 3);
  EXPECT_EQ(Count(*c, "select count(*) from t where a = 3"), 0);  // the third never ran
  // Rolling back the default transaction, which the script ran in, undoes the first insert.
  c->DefaultTransaction()->Rollback();
  EXPECT_EQ(Count(*c, "select count(*) from t"), 0);  // the runner commits nothing by itself
}

TEST(TIBCScript, ContinueAbortAndTransactionCommands) {
  EmbeddedDatabase db;
  db.Exec(std::vector<std::string>{"create table t (a integer not null primary key)"});
  auto c = db.NewConnection();
  c->Open();
  TIBCScript script(c.get());
  // Six statements: the failed duplicate is not counted, but commit and rollback are, so
  // StatementsRun is 5.
  script.SQL = "insert into t values (1); insert into t values (1); insert into t values (2); commit; insert into t values (9); rollback";
  script.OnError = [](TIBCScript&, const std::exception&, const TSqlScriptStatement&, TErrorAction& a) { a = TErrorAction::eaContinue; };
  script.Execute();
  EXPECT_EQ(script.StatementsRun(), 5);
  EXPECT_EQ(Count(*c, "select count(*) from t"), 2);  // 1 and 2 committed, 9 rolled back
  script.SQL = "insert into t values (1); insert into t values (5)";
  script.OnError = [](TIBCScript&, const std::exception&, const TSqlScriptStatement&, TErrorAction& a) { a = TErrorAction::eaAbort; };
  // eaAbort ends the script at its first statement without raising. StatementsRun going from 5 to
  // 0 shows that the counter starts again with each Execute.
  EXPECT_NO_THROW(script.Execute());
  EXPECT_EQ(script.StatementsRun(), 0);
  EXPECT_EQ(Count(*c, "select count(*) from t where a = 5"), 0);
}

// With AutoCommit every statement that started the transaction ends it: committed after it
// succeeds, rolled back after it fails; through a query (select, RETURNING) as well as without.
TEST(TIBCScript, AutoCommitEndsEachStatementsTransaction) {
  EmbeddedDatabase db;
  db.Exec(std::vector<std::string>{"create table t (a integer not null primary key)"});
  auto c = db.NewConnection();
  c->Open();
  TIBCScript script(c.get());
  script.AutoCommit = true;
  script.SQL = "insert into t values (1); insert into t values (2) returning a; select a from t; insert into t values (1);";
  // The first three statements each start and commit their own transaction. The fourth repeats key
  // 1 and fails, and its transaction is rolled back, so none stays active.
  EXPECT_THROW(script.Execute(), EIBCError);
  EXPECT_EQ(script.StatementsRun(), 3);
  EXPECT_FALSE(c->DefaultTransaction()->Active());
  // A second connection sees only committed rows, 1 and 2.
  auto other = db.NewConnection("Other");
  other->Open();
  EXPECT_EQ(Count(*other, "select count(*) from t"), 2);
}

// The user objects, their source and every row of every user table, as text.
std::string Dump(TIBCConnection& c) {
  std::string out;
  // Appends each row as its values joined by commas, with <null> for null, one line per row.
  auto rows = [&](const std::string& sql) {
    TIBCQuery q(&c);
    q.SetSQL(sql);
    q.Open();
    while (!q.Eof()) {
      for (int i = 0; i < q.FieldCount(); ++i) out += (i ? "," : "") + (q.Fields(i).IsNull() ? std::string("<null>") : q.Fields(i).AsString());
      out += "\n";
      q.Next();
    }
    q.Close();
  };
  rows("select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0 order by 1");
  rows("select trim(rdb$procedure_name), rdb$procedure_source from rdb$procedures where coalesce(rdb$system_flag, 0) = 0 order by 1");
  rows("select trim(rdb$trigger_name), rdb$trigger_source from rdb$triggers where coalesce(rdb$system_flag, 0) = 0 order by 1");
  rows("select trim(rdb$generator_name) from rdb$generators where coalesce(rdb$system_flag, 0) = 0 order by 1");
  std::vector<std::string> tables;
  {
    TIBCQuery q(&c);
    // The condition rdb$view_blr is null leaves views out of the row dump; their names were
    // already listed above.
    q.SetSQL("select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0 and rdb$view_blr is null order by 1");
    q.Open();
    while (!q.Eof()) {
      tables.push_back(q.Fields(0).AsString());
      q.Next();
    }
  }
  for (const std::string& t : tables) {
    out += "table " + t + "\n";
    // Sorting by the first column makes the two dumps comparable row by row.
    rows("select * from \"" + t + "\" order by 1");
  }
  return out;
}

// Trace of the count: table, generator, three inserts and commit make 6, trigger and procedure 8,
// then execute, view, update, delete and the last insert make 13; both SET TERM lines are ignored.
// The trigger gives the procedure's row the id gen_id + 100, that is 101.
const char* kDifferentialScript = R"sql(
-- a script of the kinds of statements version scripts carry
create table people (id integer not null primary key, name varchar(40), note varchar(100));
create generator gen_people;
insert into people values (1, 'Novák', 'a;b -- not a comment');
insert into people values (2, 'O''Brien', '/* not a comment */');
/* a block comment; with a terminator inside */
insert into people (id, name) values (3, 'semi;colon');
commit;
set term ^ ;
create trigger people_bi for people before insert as
begin
  if (new.id is null) then new.id = gen_id(gen_people, 1) + 100;
end^
create procedure add_person (n varchar(40)) as
begin
  insert into people (name, note) values (:n, 'from procedure; ok');
end^
set term ; ^
execute procedure add_person('Dvořák');
create view people_names as select name from people;
update people set note = 'changed' where id = 2;
delete from people where id = 3;
insert into people (id, name) values (4, 'last without terminator')
)sql";

TEST(TIBCScript, LeavesTheSameObjectsAndRowsAsIsql) {
  EmbeddedDatabase ours, theirs;
  {
    auto c = ours.NewConnection();
    c->Open();
    TIBCScript script(c.get());
    script.SQL = kDifferentialScript;
    script.Execute();
    // The statements after the script's commit are still pending, so they are committed before the
    // dump.
    c->DefaultTransaction()->Commit();
    EXPECT_EQ(script.StatementsRun(), 13);
  }
  TempDir dir;
  std::string file = dir.file("script.sql");
  // isql refuses a last statement without a terminator ("Expected end of statement"), which
  // our runner runs: isql gets the one terminator more.
  WriteFileBytes(file, std::string(kDifferentialScript) + ";\n");
  // -bail stops isql at the first error with a nonzero exit; its output and errors go to isql.out,
  // which is shown when the run fails.
  std::string command = "isql-fb -q -bail -ch UTF8 -user SYSDBA -i '" + file + "' '" + theirs.path() + "' > '" +
                        dir.file("isql.out") + "' 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFileBytes(dir.file("isql.out"));

  auto a = ours.NewConnection();
  auto b = theirs.NewConnection();
  a->Open();
  b->Open();
  std::string dumpA = Dump(*a), dumpB = Dump(*b);
  EXPECT_EQ(dumpA, dumpB);
  // Equal dumps could hide both runs losing a row, so the procedure's UTF-8 name and the
  // unterminated last insert are looked for.
  EXPECT_NE(dumpA.find("Dvořák"), std::string::npos);
  EXPECT_NE(dumpA.find("last without terminator"), std::string::npos);
}

}  // namespace
