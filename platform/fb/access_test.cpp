/*
 * Integration tests of the database access layer, mostly against an embedded database. AccessTest
 * creates table T, with a column for each type the layer maps, and opens a connection; gtest
 * builds a new fixture for each test. The tests drive TIBCQuery for parameters, fields and row
 * streaming, and TIBCTransaction for isolation and end events. TIBCBlob and TIBCStatement cover
 * segments and raw descriptors. Other tests check how errors, closes, killed attachments and a
 * client library unload leave these objects. The AccessConnection tests cover failed attaches,
 * time-outs and login limits, some of them against a network server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/fb/blob.h"
#include "client_entry_points.h"
#include "platform/fb/connection.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "tools/testsupport/silent_listener.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

class AccessTest : public ::testing::Test {
 protected:
  // T has an integer key, text in the connection's character set, a fixed-length char, bigint, a
  // scaled numeric, a double, a boolean, date and timestamp, a text blob, a binary blob and an
  // octets varchar.
  void SetUp() override {
    db_.Exec(std::vector<std::string>{"create table T (ID integer not null primary key, NAME varchar(40), C char(5), BIG bigint, "
              "AMOUNT numeric(15,2), F double precision, FLAG boolean, D date, TS timestamp, "
              "MEMO blob sub_type text, DATA blob sub_type binary, RAW varchar(8) character set octets)"});
    // The connection is opened only after the table exists, so statements the tests prepare
    // against T resolve.
    connection_ = db_.NewConnection();
    connection_->Open();
  }

  EmbeddedDatabase db_;
  std::unique_ptr<TIBCConnection> connection_;
};

TEST_F(AccessTest, TypedValuesRoundTripThroughParametersAndFields) {
  const std::string czech = "Příliš žluťoučký kůň";
  // The explicit length keeps the embedded zero byte that a C-string constructor would stop at.
  const std::string binary("\x00\x01\xff\x80 end", 9);
  // The 250 milliseconds check that sub-second precision survives the round trip; it must read
  // back as ".250".
  const TDateTime ts = EncodeDateTime(2026, 12, 16, 13, 45, 30, 250);
  {
    TIBCQuery insert(connection_.get());
    insert.SetSQL(
        "insert into T (ID, NAME, C, BIG, AMOUNT, F, FLAG, D, TS, MEMO, DATA, RAW) "
        "values (:ID, :NAME, :C, :BIG, :AMOUNT, :F, :FLAG, :D, :TS, :MEMO, :DATA, :RAW)");
    // Twelve distinct named markers give twelve parameters.
    ASSERT_EQ(insert.ParamCount(), 12);
    insert.ParamByName("ID").SetAsInteger(1);
    insert.ParamByName("NAME").SetAsString(czech);
    // C is char(5). The test expects "ab" back at the select, not a padded value.
    insert.ParamByName("C").SetAsString("ab");
    insert.ParamByName("BIG").SetAsInt64(int64_t{1} << 40);
    // AMOUNT is numeric(15,2), so 1234.56 is stored scaled by 100 and must come back equal as a
    // double.
    insert.ParamByName("AMOUNT").SetAsFloat(1234.56);
    insert.ParamByName("F").SetAsFloat(0.125);
    insert.ParamByName("FLAG").SetAsBoolean(true);
    insert.ParamByName("D").SetAsDateTime(EncodeDateTime(2001, 2, 3));
    insert.ParamByName("TS").SetAsDateTime(ts);
    insert.ParamByName("MEMO").SetAsString(czech + "\nřádek 2");
    insert.ParamByName("DATA").SetAsBytes(binary);
    // The zero byte inside checks that octets values are carried by length, not as null-terminated
    // text.
    insert.ParamByName("RAW").SetAsBytes(std::string("\x01\x02\x00\x03", 4));
    insert.Execute();
    EXPECT_EQ(insert.RowsAffected(), 1);
  }
  TIBCQuery select(connection_.get());
  // octet_length(NAME) is column 12 and is read by index below to see how many bytes the server
  // stored.
  select.SetSQL("select ID, NAME, C, BIG, AMOUNT, F, FLAG, D, TS, MEMO, DATA, RAW, octet_length(NAME) from T");
  select.Open();
  ASSERT_FALSE(select.Eof());
  EXPECT_EQ(select.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(select.FieldByName("NAME").AsString(), czech);
  EXPECT_EQ(select.Fields(12).AsInteger(), 20) << "stored in WIN1250: one byte a character";
  EXPECT_EQ(select.FieldByName("C").AsString(), "ab");
  EXPECT_EQ(select.FieldByName("BIG").AsInt64(), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(select.FieldByName("AMOUNT").AsFloat(), 1234.56);
  EXPECT_DOUBLE_EQ(select.FieldByName("F").AsFloat(), 0.125);
  EXPECT_TRUE(select.FieldByName("FLAG").AsBoolean());
  EXPECT_EQ(DateTimeToText(select.FieldByName("D").AsDateTime()), "2001-02-03 00:00:00.000");
  EXPECT_EQ(DateTimeToText(select.FieldByName("TS").AsDateTime()), "2026-12-16 13:45:30.250");
  EXPECT_EQ(select.FieldByName("MEMO").AsString(), czech + "\nřádek 2");
  EXPECT_EQ(select.FieldByName("DATA").AsBytes(), binary);
  EXPECT_EQ(select.FieldByName("RAW").AsBytes(), std::string("\x01\x02\x00\x03", 4));
  // An octets varchar must surface as bytes in the variant, not as text.
  EXPECT_EQ(select.FieldByName("RAW").AsVariant().type(), Variant::Type::Bytes);
  select.Next();
  EXPECT_TRUE(select.Eof());
}

TEST_F(AccessTest, NullsAndUnassignedParametersAreNull) {
  TIBCQuery insert(connection_.get());
  // Positional and named markers are mixed. :BIG is never assigned, and the test expects it stored
  // as NULL just like the explicit SetNull.
  insert.SetSQL("insert into T (ID, NAME, BIG) values (?, ?, :BIG)");
  insert.Params(0).SetAsInteger(7);
  insert.Params(1).SetNull();
  insert.Execute();
  TIBCQuery select(connection_.get());
  select.SetSQL("select NAME, BIG, MEMO from T where ID = 7");
  select.Open();
  ASSERT_FALSE(select.Eof());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(select.Fields(i).IsNull()) << i;
    EXPECT_TRUE(select.Fields(i).AsVariant().IsNull()) << i;
  }
  // A null field reads as the empty string rather than raising.
  EXPECT_EQ(select.Fields(0).AsString(), "");
}

TEST_F(AccessTest, ManyRowsStreamInOrder) {
  {
    TIBCQuery insert(connection_.get());
    insert.SetSQL("insert into T (ID, NAME) values (:ID, :NAME)");
    for (int i = 1; i <= 500; ++i) {
      insert.ParamByName("ID").SetAsInteger(i);
      insert.ParamByName("NAME").SetAsString("row " + std::to_string(i));
      insert.Execute();
    }
  }
  TIBCQuery select(connection_.get());
  select.SetSQL("select ID, NAME from T order by ID");
  int expected = 1;
  // Next and the counter advance together, so after the last of 500 rows the counter is 501.
  for (select.Open(); !select.Eof(); select.Next(), ++expected) {
    ASSERT_EQ(select.Fields(0).AsInteger(), expected);
    ASSERT_EQ(select.Fields(1).AsString(), "row " + std::to_string(expected));
  }
  EXPECT_EQ(expected, 501);
  EXPECT_EQ(select.RecordCount(), 500);

  // Rows written come from the isc_info_sql_records reply, found by item code.
  TIBCQuery update(connection_.get());
  update.SetSQL("update T set NAME = 'x' where ID <= 10");
  update.Execute();
  EXPECT_EQ(update.RowsAffected(), 10);
  // SetSQL replaces the text on the same object. IDs 491 to 500 are the ten rows deleted.
  update.SetSQL("delete from T where ID > 490");
  update.Execute();
  EXPECT_EQ(update.RowsAffected(), 10);
}

TEST_F(AccessTest, TransactionsIsolateUntilCommitAndRollbackDiscards) {
  TIBCTransaction writer(connection_.get(), "Writer");
  TIBCQuery insert(connection_.get());
  // With AutoCommit off and its own transaction, the row stays uncommitted, so the second
  // attachment can show it is not visible.
  insert.AutoCommit = false;
  insert.SetTransaction(&writer);
  insert.SetSQL("insert into T (ID) values (1)");
  insert.Execute();
  EXPECT_TRUE(writer.Active());

  auto other = db_.NewConnection("Other");
  other->Open();
  TIBCQuery count(other.get());
  count.SetSQL("select count(*) from T");
  count.Open();
  // The other attachment sees no rows while the writer is still active.
  EXPECT_EQ(count.Fields(0).AsInteger(), 0);
  count.Close();

  // Rollback discards the first row. The next Execute restarts writer, and only that row is
  // committed and counted.
  writer.Rollback();
  insert.Execute();
  writer.Commit();
  count.Open();
  EXPECT_EQ(count.Fields(0).AsInteger(), 1);
}

TEST_F(AccessTest, ServerErrorsBecomeEIBCErrorWithCodesAndTexts) {
  TIBCQuery query(connection_.get());
  query.SetSQL("select * from NO_SUCH_TABLE");
  try {
    query.Open();
    FAIL() << "no error";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), 335544569);  // isc_dsql_error
    EXPECT_EQ(e.ErrorCode(), -204);
    EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
  }
  // The connection stays usable.
  query.SetSQL("select 1 from RDB$DATABASE");
  query.Open();
  EXPECT_EQ(query.Fields(0).AsInteger(), 1);
}

TEST_F(AccessTest, DuplicateKeyRaisesAndAutoCommitRollsBackItsOwnTransaction) {
  TIBCQuery insert(connection_.get());
  insert.SetSQL("insert into T (ID) values (1)");
  insert.Execute();
  // The same ID again violates the primary key.
  EXPECT_THROW(insert.Execute(), EIBCError);
  // The failing statement's default transaction is left inactive. The count of 1 below shows the
  // first row, written by the earlier Execute, stayed.
  EXPECT_FALSE(connection_->DefaultTransaction()->Active());
  TIBCQuery count(connection_.get());
  count.SetSQL("select count(*) from T");
  count.Open();
  EXPECT_EQ(count.Fields(0).AsInteger(), 1);
}

TEST_F(AccessTest, BlobsStreamSegmentBySegment) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  TIBCTransaction transaction(connection_.get(), "BlobTransaction");
  TIBCBlob blob(connection_.get(), &transaction);
  blob.AllocBlob(false);
  for (size_t pos = 0; pos < content.size(); pos += 8192)
    blob.WriteSegment(content.data() + pos, static_cast<unsigned>(std::min<size_t>(8192, content.size() - pos)));
  blob.CloseBlob();
  EXPECT_FALSE(blob.IsNullID());
  TIBCQuery insert(connection_.get());
  insert.SetTransaction(&transaction);
  insert.AutoCommit = false;
  insert.SetSQL("insert into T (ID, DATA) values (1, ?)");
  insert.Params(0).SetAsBytes(content);
  insert.Execute();
  transaction.Commit();

  TIBCQuery select(connection_.get());
  select.SetSQL("select DATA from T where ID = 1");
  select.Open();
  auto stored = select.GetBlob("DATA");
  // The stored blob is opened through the field's blob, and its size must be the full 300000
  // before any segment is read.
  stored->AllocBlob(true);
  EXPECT_EQ(stored->Size(), 300000);
  std::string read;
  char buffer[10000];
  // A read of 0 ends the loop. Each segment is appended by the count returned, which may be less
  // than the buffer.
  for (unsigned n; (n = stored->ReadSegment(buffer, sizeof buffer)) > 0;) read.append(buffer, n);
  stored->CloseBlob();
  EXPECT_EQ(read, content);
}

TEST_F(AccessTest, StatementTypeOfThePreparedText) {
  struct Case {
    const char* sql;
    int type;
  };
  // Each text is only prepared, never executed, so the DDL case creates no table.
  const Case cases[] = {
      {"select ID from T", isc_info_sql_stmt_select},
      {"insert into T (ID) values (1)", isc_info_sql_stmt_insert},
      {"update T set NAME = 'a'", isc_info_sql_stmt_update},
      {"delete from T", isc_info_sql_stmt_delete},
      {"create table U (A integer)", isc_info_sql_stmt_ddl},
  };
  for (const Case& c : cases) {
    TIBCQuery query(connection_.get());
    query.SetSQL(c.sql);
    query.Prepare();
    EXPECT_EQ(query.StatementType(), c.type) << c.sql;
  }
}

// An integer and a VARCHAR entry of a raw statement's parameters, filled by hand; the text goes
// in the connection's character set, as the statement sends the bytes as they are.
void SetRawParams(TSQLDA& params, int32_t id, const std::string& name) {
  // The data and indicator buffers must exist before their entries can be filled.
  params.AllocateOutputBuffers();
  TSQLVARAccessor idVar = params.Vars(0);
  // The id is copied as a raw 32-bit integer in host order, matching the SQL_LONG entry the server
  // described.
  std::memcpy(idVar.sqldata(), &id, sizeof id);
  *idVar.sqlind() = 0;
  TSQLVARAccessor nameVar = params.Vars(1);
  const auto length = static_cast<int16_t>(name.size());
  // A VARCHAR value is a 16-bit length followed by the bytes; indicator 0 marks it not null.
  std::memcpy(nameVar.sqldata(), &length, sizeof length);
  std::memcpy(nameVar.sqldata() + 2, name.data(), name.size());
  *nameVar.sqlind() = 0;
}

TEST_F(AccessTest, RawStatementDescribesEveryMarkerAndCountsTheRowsItWrites) {
  TIBCTransaction transaction(connection_.get(), "RawTransaction");
  TIBCStatement upsert(*connection_, transaction);
  // One entry expected where the text has two markers: the descriptor grows to what the server describes.
  upsert.Prepare("update or insert into T (ID, NAME) values (?, ?) matching (ID)", 1);
  ASSERT_EQ(upsert.Params().Count(), 2);
  ASSERT_GE(upsert.Params().Capacity(), 2);
  EXPECT_EQ(upsert.Params().Vars(0).BaseType(), SQL_LONG);
  EXPECT_EQ(upsert.Params().Vars(1).BaseType(), SQL_VARYING);
  SetRawParams(upsert.Params(), 7, connection_->ToClientText("první"));
  upsert.Execute();
  EXPECT_EQ(upsert.RecordsWritten(), 1);  // inserted
  SetRawParams(upsert.Params(), 7, connection_->ToClientText("druhý"));
  upsert.Execute();
  EXPECT_EQ(upsert.RecordsWritten(), 1);  // updated

  TIBCStatement update(*connection_, transaction);
  update.Prepare("update T set NAME = ? where ID = ?", 2);
  update.Params().AllocateOutputBuffers();
  *update.Params().Vars(0).sqlind() = -1;
  const int32_t missing = 99;
  std::memcpy(update.Params().Vars(1).sqldata(), &missing, sizeof missing);
  *update.Params().Vars(1).sqlind() = 0;
  update.Execute();
  // No row has ID 99, so nothing is written.
  EXPECT_EQ(update.RecordsWritten(), 0);
  transaction.Commit();

  TIBCQuery select(connection_.get());
  select.SetSQL("select NAME from T where ID = 7");
  select.Open();
  // The second upsert's value is the one that stays.
  EXPECT_EQ(select.FieldByName("NAME").AsString(), "druhý");
}

TEST_F(AccessTest, RawStatementRaisesTheServersError) {
  TIBCTransaction transaction(connection_.get(), "RawTransaction");
  TIBCStatement statement(*connection_, transaction);
  // Preparing the text already fails on the unknown table, before any parameter is set.
  EXPECT_THROW(statement.Prepare("insert into MISSING_TABLE (A) values (?)", 1), EIBCError);
}

TEST_F(AccessTest, DatabaseInformationItems) {
  // The layout values are those of the database the fixture creates. The user list must hold one
  // name, that of this connection.
  EXPECT_EQ(connection_->DatabaseInfo().IntegerItem(isc_info_page_size), 8192);
  EXPECT_EQ(connection_->DatabaseInfo().IntegerItem(isc_info_ods_version), 12);
  EXPECT_NE(connection_->DatabaseInfo().TextItem(isc_info_firebird_version).find("Firebird 3.0"), std::string::npos);
  EXPECT_EQ(connection_->DatabaseInfo().UserNames(), std::vector<std::string>{"SYSDBA"});
  EXPECT_FALSE(connection_->IsReadOnly());
  EXPECT_EQ(connection_->DBSQLDialect(), 3);
}

TEST_F(AccessTest, TransactionEventsReportEveryEndWhoeverAsksForIt) {
  std::vector<std::string> events;
  {
    TIBCTransaction tr(connection_.get(), "Tr");
    auto record = [&](const char* what) {
      // Each handler records its event name together with the transaction's Name, so the list
      // shows both what happened and to which transaction.
      return [&events, what](TIBCTransaction& t) { events.push_back(std::string(what) + " " + t.Name); };
    };
    tr.OnStart = record("start");
    tr.OnCommit = record("commit");
    tr.OnRollback = record("rollback");
    tr.OnCommitRetaining = record("commit retaining");
    tr.OnRollbackRetaining = record("rollback retaining");

    TIBCQuery insert(connection_.get());
    insert.AutoCommit = false;
    insert.SetTransaction(&tr);
    insert.SetSQL("insert into T (ID) values (7)");
    insert.Execute();  // starts the transaction on its own
    tr.CommitRetaining();
    tr.RollbackRetaining();
    tr.Commit();
    EXPECT_THROW(tr.Commit(), Exception);  // not active: no event
    tr.StartTransaction();
    tr.Rollback();
    tr.StartTransaction();
    connection_->Close();  // ends the transaction with its close action
    // The last "rollback Tr" comes from the Close ending the third transaction.
    EXPECT_EQ(events, (std::vector<std::string>{"start Tr", "commit retaining Tr", "rollback retaining Tr",
                                                 "commit Tr", "start Tr", "rollback Tr", "start Tr", "rollback Tr"}));
    connection_->Open();
    tr.StartTransaction();
    // The list is cleared after the restart, so any event from the destructor would be the only
    // entry.
    events.clear();
  }
  // The destructor ends the transaction without raising an event.
  EXPECT_TRUE(events.empty());
}

TEST_F(AccessTest, ClosingEndsDependentsAndTheConnectionOpensAgain) {
  TIBCTransaction transaction(connection_.get());
  TIBCQuery query(connection_.get());
  query.SetTransaction(&transaction);
  query.SetSQL("select ID from T");
  query.Open();
  EXPECT_TRUE(transaction.Active());
  // Closing the connection must end the transaction and also close and unprepare the query that
  // used it.
  connection_->Close();
  EXPECT_FALSE(transaction.Active());
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  connection_->Open();
  // The query opens again from its kept SQL text. T is empty in this test, so it is at the end at
  // once.
  query.Open();
  EXPECT_TRUE(query.Eof());
}

TEST_F(AccessTest, KilledAttachmentRaisesAndTheObjectOpensAgain) {
  TIBCQuery own(connection_.get());
  own.SetSQL("select current_connection from RDB$DATABASE");
  own.Open();
  // current_connection is this attachment's id, which the other connection uses to delete its
  // monitoring row.
  const int64_t id = own.Fields(0).AsInt64();
  own.Close();

  auto killer = db_.NewConnection("Killer");
  killer->Open();
  TIBCQuery kill(killer.get());
  kill.SetSQL("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID");
  kill.Params(0).SetAsInt64(id);
  // Deleting the MON$ATTACHMENTS row ends that attachment from the server side.
  kill.Execute();

  TIBCQuery query(connection_.get());
  query.SetSQL("select count(*) from T");
  // The next use of the dead attachment raises. Close must then clear it, so that Open attaches
  // anew.
  EXPECT_THROW(query.Open(), EIBCError);
  connection_->Close();
  EXPECT_FALSE(connection_->Connected());
  connection_->Open();
  query.Open();
  EXPECT_EQ(query.Fields(0).AsInteger(), 0);
}

TEST(AccessConnection, MissingDatabaseAndMissingLibraryGiveClearErrors) {
  UsePrivateFirebirdLockFolder();
  TempDir dir;
  TIBCConnection connection("Missing");
  connection.Database = dir.file("none.fdb");
  connection.Username = "SYSDBA";
  try {
    connection.Open();
    FAIL() << "opened a missing database";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), 335544344);  // isc_io_error
  }
  EXPECT_FALSE(connection.Connected());

  TIBCConnection wrongLibrary("WrongLibrary");
  // The error must name the library that could not be loaded.
  wrongLibrary.ClientLibrary = "libno-such-fbclient.so";
  wrongLibrary.Database = dir.file("none.fdb");
  try {
    wrongLibrary.Open();
    FAIL() << "loaded a missing library";
  } catch (const EIBCError& e) {
    EXPECT_NE(std::string(e.what()).find("libno-such-fbclient.so"), std::string::npos);
  }
}

TEST(AccessConnection, ClosedPortFailsWithinSeconds) {
  TIBCConnection connection("Down");
  connection.Server = "127.0.0.1";
  connection.Port = "1";  // privileged and unused here: the attach is refused at once
  connection.Database = "/nonexistent.fdb";
  connection.Username = "SYSDBA";
  connection.Password = "x";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.Open(), EIBCError);
  // Ten seconds bounds a refusal that should come at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A server that takes the TCP connection and never answers: the attach ends after the connect
// time-out (the setting VARNEX_FB_CONNECT_TIMEOUT), and its message says that the server named
// did not answer in time.
TEST(AccessConnection, AServerThatDoesNotAnswerFailsAfterTheConnectTimeOut) {
  const TSilentListener listener;  // the kernel completes the handshake; nobody reads
  const std::string port = listener.Port();

  // The default is 5 seconds. Zero, a negative value, a non-number and a too-large value all fall
  // back to it.
  EXPECT_EQ(TIBCConnection().ConnectTimeoutSeconds, 5);
  for (const char* unusable : {"0", "-2", "soon", "99999999999"}) {
    setenv("VARNEX_FB_CONNECT_TIMEOUT", unusable, 1);
    EXPECT_EQ(TIBCConnection().ConnectTimeoutSeconds, 5) << unusable;
  }
  setenv("VARNEX_FB_CONNECT_TIMEOUT", "1", 1);
  // The setting is read when the connection is made, so unsetting it right after leaves this
  // object's one second in place.
  TIBCConnection connection("Silent");
  unsetenv("VARNEX_FB_CONNECT_TIMEOUT");
  connection.Server = "127.0.0.1";
  connection.Port = port;
  connection.Database = "/silent.fdb";
  connection.Username = "SYSDBA";
  connection.Password = "x";
  const auto start = std::chrono::steady_clock::now();
  try {
    connection.Open();
    ADD_FAILURE() << "attached to a server that never answers";
  } catch (const EIBCError& e) {
    EXPECT_EQ(std::string(e.what()), "Server 127.0.0.1/" + port + " neodpověděl do 1 s") << e.what();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // At least 0.9 s shows the time-out was waited out. Less than 4 s shows the one-second setting
  // was used, not the default.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST(AccessConnection, WrongPasswordIsTheLoginError) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  auto connection = db.NewConnection(settings.user, settings.password + "x");
  try {
    connection->Open();
    FAIL() << "wrong password accepted";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), kIscLoginError);
    EXPECT_EQ(e.ErrorCode(), -902);
    // The wrong password is the right one plus "x". Finding neither in the message shows no
    // password text is echoed.
    EXPECT_EQ(std::string(e.what()).find(settings.password), std::string::npos);
  }
  auto good = db.NewConnection();
  good->Open();
  EXPECT_TRUE(good->Connected());
}

// The server takes user names of at most 31 bytes and aborts (for every user) on a longer one, so
// such a name is answered as a refused login without reaching it, and the server keeps answering.
// A name of 31 bytes logs in, also in double quotes (33 bytes, the quotes are not part of it).
TEST(AccessConnection, UserNamesLongerThanTheServerTakesAreARefusedLogin) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  const std::string longest = db.CreateUser("LONGEST", "Heslo31", 31);
  ASSERT_EQ(longest.size(), 31u);
  for (const std::string& name : {longest, "\"" + longest + "\""}) {
    auto connection = db.NewConnection(name, "Heslo31");
    EXPECT_NO_THROW(connection->Open()) << name;
    EXPECT_TRUE(connection->Connected()) << name;
  }
  std::string czech32;
  // Sixteen two-byte "Ž" make 32 bytes in only 16 characters, so the limit must count bytes.
  for (int i = 0; i < 16; ++i) czech32 += "Ž";
  // In the last name each doubled quote stands for one quote, so inside the quotes it is 30 + 2 =
  // 32 bytes.
  const std::string tooLong[] = {longest + "X", std::string(200, 'C'), czech32, "\"" + longest + "x\"",
                                 "\"" + longest.substr(0, 30) + "\"\"\"\"\""};
  for (const std::string& name : tooLong) {
    auto connection = db.NewConnection(name, "Heslo31");
    try {
      connection->Open();
      ADD_FAILURE() << name << ": attached";
    } catch (const EIBCError& e) {
      EXPECT_EQ(e.ErrorNumber(), kIscLoginError) << name << ": " << e.what();
      EXPECT_EQ(e.ErrorCode(), -902) << name;
    }
    EXPECT_FALSE(connection->Connected()) << name;
    auto good = db.NewConnection();
    // After each refused name a fresh login must still succeed.
    ASSERT_NO_THROW(good->Open()) << "the server stopped answering after " << name;
  }
}

TEST(AccessConnection, LoginTextsOver255BytesAreRefusedNotCut) {
  EmbeddedDatabase db;
  std::string czech255;
  // 127 two-byte "ž" plus "x" make 255 bytes, the largest accepted.
  for (int i = 0; i < 127; ++i) czech255 += "ž";
  czech255 += "x";
  {
    auto connection = db.NewConnection();
    connection->Password = czech255;  // the embedded engine checks no password: it attaches
    EXPECT_NO_THROW(connection->Open());
  }
  const std::string czech256 = czech255.substr(0, 254) + "žž";
  struct Case {
    const char* item;
    void (*set)(TIBCConnection&, const std::string&);
  };
  const Case cases[] = {
      {"password", [](TIBCConnection& c, const std::string& v) { c.Password = v; }},
      {"user name", [](TIBCConnection& c, const std::string& v) { c.Username = v; }},
      {"role name", [](TIBCConnection& c, const std::string& v) { c.Role = v; }},
  };
  for (const auto& c : cases) {
    auto connection = db.NewConnection();
    // Any text over 255 bytes must be refused by the layer itself with an Exception naming the
    // item. It must not end as an EIBCError from the client, and the message must not repeat the
    // text.
    c.set(*connection, czech256);
    try {
      connection->Open();
      ADD_FAILURE() << c.item << ": attached";
    } catch (const EIBCError& e) {
      ADD_FAILURE() << c.item << ": reached the client: " << e.what();
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.item), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("žž"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(connection->Connected()) << c.item;
  }
}

TEST(AccessClientLibrary, UnloadsAfterShutdownAndLoadsAgain) {
  EmbeddedDatabase db;
  const std::string library = DefaultClientLibraryName();
  {
    auto connection = db.NewConnection();
    connection->Open();
    EXPECT_TRUE(IsLibraryLoaded(library));
    connection->Close();
  }
  auto gds = TGDSList::Find(library);
  ASSERT_NE(gds, nullptr);
  ASSERT_NE(gds->fb_shutdown, nullptr);
  // Shutting down, dropping the last reference and clearing the list is the order after which the
  // library must be gone.
  gds->fb_shutdown(10000, 0);
  gds.reset();
  TGDSList::Clear();
  EXPECT_FALSE(IsLibraryLoaded(library));

  // A new connection must load the library again and work.
  auto again = db.NewConnection();
  again->Open();
  TIBCQuery query(again.get());
  query.SetSQL("select 1 from RDB$DATABASE");
  query.Open();
  EXPECT_EQ(query.Fields(0).AsInteger(), 1);
}

// The client library installs SIGINT and SIGTERM handlers at its first attach; the program's own
// dispositions are back when the attach returns, and stay after the unload and the next load.
TEST(AccessClientLibrary, TheProgramsSignalHandlersStayItsOwn) {
  EmbeddedDatabase db;
  const std::string library = DefaultClientLibraryName();
  auto unload = [&] {
    if (std::shared_ptr<TGDS> gds = TGDSList::Find(library)) ShutdownClientLibrary(*gds);
    TGDSList::Clear();
    return !IsLibraryLoaded(library);
  };
  // Unloading first means the first round below sees the library's first attach, when it installs
  // its handlers.
  ASSERT_TRUE(unload()) << "the fixture's load stays";
  struct sigaction own {};
  // A lambda without captures converts to a plain handler pointer, which is later compared to
  // recognise the program's own disposition.
  own.sa_handler = [](int) {};
  sigemptyset(&own.sa_mask);
  sigaction(SIGTERM, &own, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGINT, &byDefault, nullptr);
  auto expectProgramsHandlers = [&](const char* when) {
    struct sigaction term {}, interrupt {};
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGINT, nullptr, &interrupt);
    // With SA_SIGINFO clear, sa_handler holds the disposition, so comparing it is meaningful.
    EXPECT_FALSE(term.sa_flags & SA_SIGINFO) << when;
    EXPECT_EQ(term.sa_handler, own.sa_handler) << when;
    EXPECT_FALSE(interrupt.sa_flags & SA_SIGINFO) << when;
    EXPECT_EQ(interrupt.sa_handler, SIG_DFL) << when;
  };
  for (const char* round : {"first load", "second load"}) {
    SCOPED_TRACE(round);
    auto connection = db.NewConnection();
    connection->Open();
    expectProgramsHandlers("attached");
    connection->Close();
    EXPECT_TRUE(unload());
    expectProgramsHandlers("unloaded");
  }
  // SIGTERM goes back to its default for later tests. SIGINT was already set to default above.
  sigaction(SIGTERM, &byDefault, nullptr);
}

// The client library shuts down by itself at the process's exit, before the destructors of
// whatever was made before it was loaded; a connection still attached then is ended through it
// first, with its transaction and open query, and nothing of it reaches the library afterwards.
TEST(AccessClientLibrary, AShutdownOfTheClientEndsTheAttachmentsStillOpenFirst) {
  EmbeddedDatabase db;
  db.Exec(std::vector<std::string>{"create table T (A integer)"});
  const std::string library = DefaultClientLibraryName();
  auto connection = db.NewConnection();
  connection->Open();
  TIBCTransaction transaction(connection.get());
  transaction.StartTransaction();
  TIBCQuery insert(connection.get());
  insert.SetTransaction(&transaction);
  insert.SetSQL("insert into T values (1)");
  insert.Execute();
  TIBCQuery select(connection.get());
  select.SetTransaction(&transaction);
  select.SetSQL("select A from T");
  select.Open();

  std::shared_ptr<TGDS> gds = TGDSList::Find(library);
  ASSERT_NE(gds, nullptr);
  // The connection, the transaction and the open query are still live. After the shutdown all
  // three must report ended.
  ShutdownClientLibrary(*gds);
  EXPECT_FALSE(connection->Connected());
  EXPECT_FALSE(transaction.Active());
  EXPECT_FALSE(select.Active());

  // Nothing is left to end, and the library unloads once the connection lets it go.
  connection->Close();
  gds.reset();
  TGDSList::Clear();
  EXPECT_FALSE(IsLibraryLoaded(library));

  // The insert was rolled back with its transaction.
  auto again = db.NewConnection();
  again->Open();
  TIBCQuery count(again.get());
  count.SetSQL("select count(*) from T");
  count.Open();
  EXPECT_EQ(count.Fields(0).AsInteger(), 0);
}

}  // namespace
