/*
 * Tests of TIBCConnectionHelper against live databases and of its static text helpers. The fixture
 * gives each test an embedded database with table T of two rows and an open connection named
 * IBCCon1, and Helper() wraps that connection anew for every call. The fixture tests cover query
 * results, the transaction rule, the error texts with their connection-name prefix, attachments,
 * server time and the current role. Tests that begin with VARNEX_REQUIRE_FB_SERVER build a
 * ServerDatabase from the settings it supplies, for users, roles, refused logins and attachments
 * of other users.
 */
#include "database/connection/connection_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "tools/testsupport/error_message.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

class ConnectionHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(std::vector<std::string>{"create table T (ID integer not null primary key, NAME varchar(20), N integer)",
                                      "insert into T values (1, 'one', 10)", "insert into T values (2, 'two', 20)"});
    // The name IBCCon1 is the prefix that RaiseError puts on every expected message below.
    connection_ = db_.NewConnection("IBCCon1");
    connection_->Open();
  }
  // The helper holds only a reference, so a new one per call shares connection_ and keeps no state
  // between calls.
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(*connection_); }

  EmbeddedDatabase db_;
  // Declared after db_, so it is destroyed before the database it is attached to.
  std::unique_ptr<TIBCConnection> connection_;
};

TEST_F(ConnectionHelperTest, QueryValueGivesTheColumnOfTheFirstRowOrNull) {
  EXPECT_EQ(Helper().QueryValue("select NAME from T order by ID", 0).AsString(), "one");
  EXPECT_EQ(Helper().QueryValue("select ID, N from T order by ID", 1).AsInteger(), 10);
  EXPECT_TRUE(Helper().QueryValue("select NAME from T where ID = 99", 0).IsNull());
  // A negative field number answers Null, while a number past the last column raises; only
  // too-large numbers fail.
  EXPECT_TRUE(Helper().QueryValue("select NAME from T", -1).IsNull());
  EXPECT_NE(MessageOf([&] { Helper().QueryValue("select NAME from T", 1); }).find("List index out of bounds"),
            std::string::npos);
}

TEST_F(ConnectionHelperTest, ParameterCountMustMatchTheValues) {
  // QueryValue with no values, two values for one named parameter and no values for a positional ?
  // all fail on the same count check.
  const std::string expected = "IBCCon1:\r\nNesprávný počet parametrů pro dotaz";
  EXPECT_EQ(MessageOf([&] { Helper().QueryValue("select NAME from T where ID = :ID", 0); }), expected);
  EXPECT_EQ(MessageOf([&] { Helper().QueryValueParams("select NAME from T where ID = :ID", 0, {Variant(1), Variant(2)}); }),
            expected);
  EXPECT_EQ(MessageOf([&] { Helper().QueryValuesParams("select NAME from T where ID = ?", {}); }), expected);
  EXPECT_EQ(Helper().QueryValueParams("select NAME from T where ID = :ID", 0, {Variant(2)}).AsString(), "two");
}

// Without a transaction the update runs in a private transaction that is rolled back, so N stays
// 10. With the caller's transaction the change is seen inside it and stays once the caller
// commits.
TEST_F(ConnectionHelperTest, QueriesWithoutTransactionRollBackWithOneTheChangeStays) {
  Helper().QueryValue("update T set N = 99 where ID = 1", 0);
  EXPECT_EQ(Helper().QueryValue("select N from T where ID = 1", 0).AsInteger(), 10);

  auto transaction = Helper().CreateTransaction();
  Helper().QueryValue("update T set N = 99 where ID = 1", 0, transaction.get());
  EXPECT_TRUE(transaction->Active()) << "the caller's transaction is left open";
  EXPECT_EQ(Helper().QueryValue("select N from T where ID = 1", 0, transaction.get()).AsInteger(), 99);
  transaction->Commit();
  EXPECT_EQ(Helper().QueryValue("select N from T where ID = 1", 0).AsInteger(), 99);
}

TEST_F(ConnectionHelperTest, ExecSQLStatementRunsInTheDefaultTransactionWithoutCommitting) {
  // ExecSQLStatement leaves DefaultTransaction active. The next QueryValue reads in its own
  // private transaction, so it still sees 20 until that commit.
  Helper().ExecSQLStatement("update T set N = 5 where ID = 2");
  EXPECT_TRUE(connection_->DefaultTransaction()->Active());
  EXPECT_EQ(Helper().QueryValue("select N from T where ID = 2", 0).AsInteger(), 20) << "not committed yet";
  connection_->DefaultTransaction()->Commit();
  EXPECT_EQ(Helper().QueryValue("select N from T where ID = 2", 0).AsInteger(), 5);
}

TEST_F(ConnectionHelperTest, QueryValuesGivesTheFirstRowAsAnArray) {
  const Variant row = Helper().QueryValues("select ID, NAME, N from T order by ID");
  ASSERT_TRUE(row.IsArray());
  ASSERT_EQ(row.ArrayCount(), 3u);
  EXPECT_EQ(row[0].AsInteger(), 1);
  EXPECT_EQ(row[1].AsString(), "one");
  EXPECT_EQ(row[2].AsInteger(), 10);
  EXPECT_TRUE(Helper().QueryValues("select ID from T where ID < 0").IsNull());
}

TEST_F(ConnectionHelperTest, QueryStringsClearsTheListAndBindsOnlyTheValuesItHas) {
  // The list starts with "old" to show that a query without rows clears it and answers 0.
  TStrings list{"old"};
  EXPECT_EQ(Helper().QueryStrings(list, "select NAME from T where ID < 0"), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Helper().QueryStrings(list, "select NAME from T order by ID"), 2);
  EXPECT_EQ(list, (TStrings{"one", "two"}));
  // The second parameter stays unassigned (NULL), so "N = NULL" matches nothing.
  EXPECT_EQ(Helper().QueryStringsParams(list, "select NAME from T where ID = :A or N = :B order by ID", {Variant(2)}), 1);
  EXPECT_EQ(list, TStrings{"two"});
  // Variant() is empty, so :A stays unassigned (NULL) and coalesce falls back to 1, selecting
  // "one".
  EXPECT_EQ(Helper().QueryStringsParams(list, "select NAME from T where ID = coalesce(:A, 1)", {Variant()}), 1);
  EXPECT_EQ(list, TStrings{"one"}) << "an empty value is not bound";
}

TEST_F(ConnectionHelperTest, ChecksAndTheirMessages) {
  auto other = db_.NewConnection("Other");
  other->Open();
  // A transaction of another connection is refused, and the message quotes its name.
  TIBCTransaction foreign(other.get(), "IBCTransaction7");
  EXPECT_EQ(MessageOf([&] { Helper().QueryValue("select 1 from RDB$DATABASE", 0, &foreign); }),
            "IBCCon1:\r\n\"IBCTransaction7\" je přiřazen k jiné databázi!");
  EXPECT_EQ(MessageOf([&] { Helper().CheckNotConnected(); }), "IBCCon1:\r\nPřipojení k databázi je aktivní");
  // After Close queries fail the connection check. Setting DisconnectedMode makes CheckConnected
  // pass on the closed connection.
  connection_->Close();
  EXPECT_EQ(MessageOf([&] { Helper().QueryValue("select 1 from RDB$DATABASE", 0); }),
            "IBCCon1:\r\nPřipojení k databázi není aktivní");
  connection_->Options.DisconnectedMode = true;
  EXPECT_NO_THROW(Helper().CheckConnected());
}

TEST_F(ConnectionHelperTest, CheckSingleUserFailsWhenTheSameUserIsAttachedTwice) {
  // One attachment passes. A second attachment of the same login makes it fail, with one name per
  // attachment listed, each followed by CRLF.
  EXPECT_NO_THROW(Helper().CheckSingleUser());
  auto second = db_.NewConnection("Second");
  second->Open();
  EXPECT_EQ(MessageOf([&] { Helper().CheckSingleUser(); }),
            "IBCCon1:\r\nNelze pokračovat, k databázi jsou připojeni jiní uživatelé\r\nSYSDBA\r\nSYSDBA\r\n");
}

// The server's clock is read as the server gives it, its local time: in a zone 5 h 30 min east
// of UTC (the embedded engine runs in this process, so its zone is this process's), within a few
// seconds of the local time here, where an error of the zone is hours off.
TEST_F(ConnectionHelperTest, GetServerTimeIsNow) {
  // TZ is set before the call, so the in-process engine and localtime_r both use IST-5:30. It is
  // restored before any assertion, so a failed check leaves the old zone in place.
  const char* zone = std::getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  setenv("TZ", "IST-5:30", 1);
  tzset();
  const TDateTime server = Helper().GetServerTime();
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  if (zone) setenv("TZ", savedZone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // Confirms the zone took effect: 5 h 30 min is 19800 s.
  ASSERT_EQ(local.tm_gmtoff, 5 * 3600 + 30 * 60);
  // TDateTime counts days from 1899-12-30, and 25569 is 1970-01-01. For example, now = 0 gives
  // 25569 + 19800/86400 ≈ 25569.229. The tolerance is 5 s in days.
  const double localNow = static_cast<double>(now + local.tm_gmtoff) / 86400.0 + 25569.0;
  EXPECT_NEAR(server.Value, localNow, 5.0 / 86400) << "the server's time is " << (server.Value - localNow) * 86400
                                                   << " s from the local time";
}

TEST_F(ConnectionHelperTest, GetCurrentRoleOfALoginWithoutRoleIsNone) {
  // A login that asks for no role reports NONE.
  EXPECT_EQ(Helper().GetCurrentRole(), "NONE");
}

TEST(ConnectionHelperText, FieldNamesInListsAndKeywords) {
  std::string table;
  std::string field;
  // Spaces around both parts and the dot are trimmed.
  EXPECT_TRUE(TIBCConnectionHelper::DecodeFieldName("  A . B  ", table, field, true));
  EXPECT_EQ(table, "A");
  EXPECT_EQ(field, "B");
  // A trailing dot is accepted with an empty field name.
  EXPECT_TRUE(TIBCConnectionHelper::DecodeFieldName("A.", table, field, false));
  EXPECT_EQ(table, "A");
  EXPECT_EQ(field, "");
  table = "kept";
  // Three parts are rejected and leave the outputs as they were ("kept"). A name without a dot
  // also fails, and it raises only when ARaiseError is true.
  EXPECT_FALSE(TIBCConnectionHelper::DecodeFieldName("A.B.C", table, field, false));
  EXPECT_EQ(table, "kept");
  EXPECT_FALSE(TIBCConnectionHelper::DecodeFieldName("AB", table, field, false));
  EXPECT_EQ(MessageOf([&] { TIBCConnectionHelper::DecodeFieldName("AB", table, field, true); }),
            "Nelze dekódovat atribut \"AB\"");
  EXPECT_EQ(TIBCConnectionHelper::EncodeFieldName(" T ", " C "), "T.C");
  // An empty list gives an empty string rather than "in ()". Apostrophes inside values are
  // doubled.
  EXPECT_EQ(TIBCConnectionHelper::StringArrayToInList({}), "");
  EXPECT_EQ(TIBCConnectionHelper::StringArrayToInList({"a'b"}), "in ('a''b')");
  EXPECT_EQ(TIBCConnectionHelper::StringArrayToInList({"A", "B"}), "in ('A','B')");
  EXPECT_EQ(FBDBObjectTypeKeyword(otGenerator), "GENERATOR");
  // otIndex has an enum entry but no keyword, so it raises just like the unlisted ordinal 3.
  EXPECT_EQ(MessageOf([] { FBDBObjectTypeKeyword(otIndex); }), "Neznámý typ databázového objektu 10");
  EXPECT_EQ(MessageOf([] { FBDBObjectTypeKeyword(static_cast<TFBDBObjectType>(3)); }),
            "Neznámý typ databázového objektu 3");
  EXPECT_EQ(MessageOf([] { CheckContinue(false); }), "Stornováno uživatelem");
  EXPECT_TRUE(StrToVariantOrNull("  ").IsNull());
  EXPECT_EQ(StrToVariantOrNull(" x ").AsString(), "x");
}

// One input text with the protocol, server, port and database that SetDBName must leave on the
// connection.
struct DBNameCase {
  const char* value;
  TIBCProtocol protocol;
  const char* server;
  const char* port;
  const char* database;
};

TEST(ConnectionTarget, SetDBNameSplitsTheThreeForms) {
  // "srv:" gives TCP with port 3050 and "/port" overrides it. "@" gives SPX without a port. A
  // leading "\\" gives NetBEUI with port gds_db, or the port after "@". Without a server part the
  // text stays whole as a local TCP database, including a drive letter's colon and the bracketed
  // "[::1]:x".
  const DBNameCase cases[] = {
      {"srv:VARNEXQK", TIBCProtocol::TCP, "srv", "3050", "VARNEXQK"},
      {"srv/3051:VARNEXQK", TIBCProtocol::TCP, "srv", "3051", "VARNEXQK"},
      {"srv@VARNEXQK", TIBCProtocol::SPX, "srv", "", "VARNEXQK"},
      {"\\\\srv\\VARNEXQK", TIBCProtocol::NetBEUI, "srv", "gds_db", "VARNEXQK"},
      {"\\\\srv@3052\\VARNEXQK", TIBCProtocol::NetBEUI, "srv", "3052", "VARNEXQK"},
      {"VARNEXQK", TIBCProtocol::TCP, "", "3050", "VARNEXQK"},
      {"C:\\data\\x.fdb", TIBCProtocol::TCP, "", "3050", "C:\\data\\x.fdb"},
      {"srv:C:\\data\\x.fdb", TIBCProtocol::TCP, "srv", "3050", "C:\\data\\x.fdb"},
      {"127.0.0.1/3055:/var/db/x.fdb", TIBCProtocol::TCP, "127.0.0.1", "3055", "/var/db/x.fdb"},
      {"[::1]:x", TIBCProtocol::TCP, "", "3050", "[::1]:x"},
  };
  for (const auto& c : cases) {
    // A fresh, unconnected connection per case, so SetDBName's not-connected check passes.
    TIBCConnection connection;
    TIBCConnectionHelper(connection).SetDBName(c.value);
    EXPECT_EQ(connection.Options.Protocol, c.protocol) << c.value;
    EXPECT_EQ(connection.Server, c.server) << c.value;
    EXPECT_EQ(connection.Port, c.port) << c.value;
    EXPECT_EQ(connection.Database, c.database) << c.value;
  }
}

TEST_F(ConnectionHelperTest, SetDBNameOnAnOpenConnectionFailsAndChangesNothing) {
  const std::string before = connection_->Database;
  // On an open connection SetDBName raises before assigning anything, so Database is unchanged.
  EXPECT_EQ(MessageOf([&] { Helper().SetDBName("srv:X"); }), "IBCCon1:\r\nPřipojení k databázi je aktivní");
  EXPECT_EQ(connection_->Database, before);
}

TEST(ConnectionRoles, GrantedRoleIsCurrentAndAnUngrantedOneIsNone) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  const std::string user = db.CreateUser("VX_ROLE", "pw1");
  db.Exec({"create role R_APP", "grant R_APP to " + user});
  {
    auto connection = db.NewConnection(user, "pw1");
    connection->Role = "r_app";
    connection->Open();
    EXPECT_EQ(TIBCConnectionHelper(*connection).GetCurrentRole(), "R_APP");
  }
  db.Exec({"create role R_OTHER"});
  auto connection = db.NewConnection(user, "pw1");
  // R_OTHER exists but was never granted to this user, so the connection runs with NONE.
  connection->Role = "R_OTHER";
  connection->Open();
  EXPECT_EQ(TIBCConnectionHelper(*connection).GetCurrentRole(), "NONE");
}

TEST(ConnectionWhere, ConditionAfterALineCommentFiltersOnTheServer) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  std::vector<std::string> statements{"create table T (A integer)"};
  // Fifty rows, so that each added condition visibly narrows the result.
  for (int i = 1; i <= 50; ++i) statements.push_back("insert into T values (" + std::to_string(i) + ")");
  db.Exec(statements);
  auto connection = db.NewConnection();
  connection->Open();
  TIBCConnectionHelper helper(*connection);
  // A line comment at the end of the select must not swallow the added condition. The condition
  // must also land before order by and be joined to an existing where (a < 3 and a > 1 leaves only
  // 2).
  const struct {
    const char* sql;
    const char* condition;
    std::vector<std::string> rows;
  } cases[] = {
      {"select a from T -- note", "1 = 0", {}},
      {"select a from T -- note\norder by a", "a > 47", {"48", "49", "50"}},
      {"select a from T where a < 3 -- note\norder by a desc", "a > 1", {"2"}},
  };
  for (const auto& c : cases) {
    TStrings rows;
    helper.QueryStrings(rows, AddWhereCondition(c.sql, c.condition));
    EXPECT_EQ(rows, c.rows) << AddWhereCondition(c.sql, c.condition);
  }
}

TEST(ConnectionLogin, RefusedLoginIsTheLoginError) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  auto connection = db.NewConnection(settings.user, "wrong-password");
  // Open must throw EIBCError; reaching FAIL means the wrong password was accepted.
  try {
    connection->Open();
    FAIL() << "login accepted";
  } catch (const EIBCError& e) {
    EXPECT_TRUE(EIBCErrorHelper::IsLoginError(e));
    EXPECT_EQ(EIBCErrorHelper::GetErrorNumber(e), 335544472);
  }
}

TEST(ConnectionAttachments, CheckSingleUserSeesOtherUsersForTheAdministratorOnly) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  const std::string user = db.CreateUser("VX_ATT", "pw2");
  auto admin = db.NewConnection();
  admin->Open();
  auto plain = db.NewConnection(user, "pw2", "Plain");
  plain->Open();
  TStrings names;
  // The administrator sees both attachments, so the answer is false and CheckSingleUser raises
  // EHIBDACClassHelperError.
  EXPECT_FALSE(TIBCConnectionHelper(*admin).GetAttachedUserNames(&names));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_THROW(TIBCConnectionHelper(*admin).CheckSingleUser(), EHIBDACClassHelperError);
  // A user without administrator rights is shown only its own attachment.
  EXPECT_TRUE(TIBCConnectionHelper(*plain).GetAttachedUserNames(&names));
  EXPECT_EQ(names, TStrings{user});
  EXPECT_NO_THROW(TIBCConnectionHelper(*plain).CheckSingleUser());
}

}  // namespace
