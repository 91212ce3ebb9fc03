/*
 * Unit tests fill one entry of a one-entry TSQLDA through TSQLVARAccessorHelper and compare the
 * raw bytes, length and null indicator it leaves behind. A last test binds three parameters of an
 * insert on an embedded database and reads them back through a query. Entry owns the descriptor
 * and hands out a fresh accessor and helper on each call, so every helper in a test works on the
 * same entry. Error cases go through Message, which turns a thrown exception into its text so the
 * exact message can be compared.
 */
#include "database/connection/sqlvar_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/fb/query.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

// One descriptor entry of a given type and subtype.
struct Entry {
  // Only the type and subtype are set, so the entry's data starts out null; the checks that an
  // entry stays unchanged rely on this.
  Entry(int16_t type, int16_t subtype) : sqlda(1) {
    var().SetSqlType(type);
    var().SetSqlSubType(subtype);
  }
  TSQLVARAccessor var() const { return sqlda.Vars(0); }
  TSQLVARAccessorHelper helper() const { return TSQLVARAccessorHelper(var()); }
  // Reads sqllen bytes from sqldata, so it is only called after a setter has put data there.
  std::string data() const { return std::string(var().sqldata(), static_cast<size_t>(var().sqllen())); }
  // An entry without an indicator counts as not null.
  bool isNull() const { return var().sqlind() && *var().sqlind() == -1; }
  TSQLDA sqlda;
};

// Returns the text of the exception the action throws, or "<no error>" when it throws none, so a
// missing error fails the comparison instead of passing unseen.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(TSQLVARAccessorHelper, TextEncodingAndLayouts) {
  const std::string text = "kůň";
  Entry utf8(SQL_VARYING, 4);
  utf8.helper().SetAsString(text);
  // The 2-byte count comes first, low byte first: 5 is the UTF-8 byte count of the three-character
  // text.
  EXPECT_EQ(utf8.data(), std::string("\x05\x00", 2) + text);
  Entry ansi(SQL_TEXT, 51);
  ansi.helper().SetAsString(text);
  EXPECT_EQ(ansi.data(), "k\xf9\xf2");
  // The low bit of the type is the nullable flag, so SQL_TEXT + 1 is still handled as text.
  Entry unknownCharset(SQL_TEXT + 1, -1);
  unknownCharset.helper().SetAsString(text);
  EXPECT_EQ(unknownCharset.data(), text) << "-1 counts as UTF-8; the nullable bit is ignored";
  EXPECT_FALSE(unknownCharset.isNull());
}

TEST(TSQLVARAccessorHelper, EmptyValuesOnTextAndVarying) {
  Entry text(SQL_TEXT, 1);
  text.helper().SetAsBytes("ab");
  text.helper().SetAsString("");
  EXPECT_EQ(text.data(), "ab") << "length 0 changes nothing";
  text.helper().SetAsBytes("");
  EXPECT_EQ(text.data(), "ab");
  Entry varying(SQL_VARYING, 1);
  varying.helper().SetAsBytes("");
  // SQL_VARYING always gets its 2-byte count, so an empty value still leaves a length of 2 holding
  // a count of 0.
  EXPECT_EQ(varying.var().sqllen(), 2);
  EXPECT_EQ(varying.data(), std::string(2, '\0'));
  EXPECT_FALSE(varying.isNull());
}

TEST(TSQLVARAccessorHelper, IntegersNullAndTypeErrors) {
  Entry big(SQL_INT64 + 1, 0);
  big.helper().SetAsInteger(-1);
  // On SQL_INT64 the 32-bit value is sign-extended: -1 fills all eight bytes.
  EXPECT_EQ(big.data(), std::string(8, '\xff'));
  Entry small(SQL_LONG + 1, 0);
  small.helper().SetAsInteger(0x01020304);
  // Bytes are stored low byte first.
  EXPECT_EQ(small.data(), "\x04\x03\x02\x01");
  small.helper().SetIsNull(true);
  EXPECT_TRUE(small.isNull());
  // Setting null frees the data as well as marking the indicator -1.
  EXPECT_EQ(small.var().sqldata(), nullptr);
  small.helper().SetAsInteger(5);
  EXPECT_FALSE(small.isNull());
  // The message names the type with its nullable bit cleared, so the SQL_LONG + 1 entry shows
  // SQL_LONG's own number.
  EXPECT_EQ(Message([&] { small.helper().SetAsInt64(5); }), "Chybný datový typ 496 nebo podtyp 0");
  EXPECT_EQ(Message([&] { small.helper().SetAsString("x"); }), "Chybný datový typ 496 nebo podtyp 0");
  Entry blob(SQL_BLOB, 1);
  TIBCBlob none(nullptr, nullptr);
  // A blob of subtype 1 fails on its type before its id is looked at; subtype 0 gets as far as the
  // id check.
  EXPECT_EQ(Message([&] { blob.helper().SetAsBlobID(none); }), "Chybný datový typ 520 nebo podtyp 1");
  Entry binaryBlob(SQL_BLOB, 0);
  EXPECT_EQ(Message([&] { binaryBlob.helper().SetAsBlobID(none); }), "Chybné BLOB ID = 0");
  Entry other(SQL_LONG, 0);
  other.helper().SetAsBytes("xyz");
  EXPECT_EQ(other.var().sqldata(), nullptr) << "bytes leave a non-text entry untouched";
}

TEST(TSQLVARAccessorHelper, BytesGoOnlyIntoOctetsText) {
  const struct {
    int16_t type;
    int16_t subtype;
    const char* error;
  } cases[] = {
      {SQL_TEXT, 1, nullptr},
      {SQL_VARYING + 1, 1, nullptr},
      {SQL_TEXT, 0, "Chybný datový typ 452 nebo podtyp 0"},
      {SQL_VARYING, 4, "Chybný datový typ 448 nebo podtyp 4"},
      {SQL_VARYING + 1, 51, "Chybný datový typ 448 nebo podtyp 51"},
      {SQL_TEXT, -1, "Chybný datový typ 452 nebo podtyp -1"},
  };
  // Each case uses a fresh entry, so a failed set can be checked for leaving no data behind.
  for (const auto& c : cases) {
    Entry entry(c.type, c.subtype);
    if (c.error) {
      EXPECT_EQ(Message([&] { entry.helper().SetAsBytes("xy"); }), c.error);
      EXPECT_EQ(entry.var().sqldata(), nullptr) << c.error << ": the entry is unchanged";
    } else {
      entry.helper().SetAsBytes("xy");
      // (c.type & ~1) drops the nullable bit; a varying entry gets the count 2 in front of the two
      // bytes.
      EXPECT_EQ(entry.data(), (c.type & ~1) == SQL_VARYING ? std::string("\x02\0xy", 4) : "xy");
    }
  }
}

// Runs the three setters on the prepared statement's own parameters against an embedded server, so
// integer, UTF-8 text and octets bytes must be accepted by the server and come back unchanged.
TEST(TSQLVARAccessorHelper, BoundValuesReachTheServer) {
  EmbeddedDatabase db;
  db.Exec(std::vector<std::string>{"create table R (N integer, NAME varchar(10) character set UTF8, RAW varchar(4) "
                                   "character set octets)"});
  auto connection = db.NewConnection();
  connection->Open();
  TIBCTransaction transaction(connection.get());
  TIBCStatement insert(*connection, transaction);
  insert.Prepare("insert into R (N, NAME, RAW) values (?, ?, ?)", 3);
  // Parameters are filled by position, in the order of the insert's column list.
  TSQLVARAccessorHelper(insert.Params().Vars(0)).SetAsInteger(42);
  TSQLVARAccessorHelper(insert.Params().Vars(1)).SetAsString("žluť");
  TSQLVARAccessorHelper(insert.Params().Vars(2)).SetAsBytes(std::string("\x00\x01", 2));
  insert.Execute();
  EXPECT_EQ(insert.RecordsWritten(), 1);
  transaction.Commit();
  TIBCQuery select(connection.get());
  select.SetSQL("select N, NAME, RAW from R");
  select.Open();
  EXPECT_EQ(select.Fields(0).AsInteger(), 42);
  EXPECT_EQ(select.Fields(1).AsString(), "žluť");
  EXPECT_EQ(select.Fields(2).AsBytes(), std::string("\x00\x01", 2));
}

}  // namespace
