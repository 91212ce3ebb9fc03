/*
 * Runs blob transfer against an embedded database with table F. The fixture writes through
 * SaveStreamToBlob and inserts the new blob id with a raw statement, then reads back through a
 * query field and LoadBlobToStream. RecordingProgress keeps every report, so the tests can compare
 * exact sequences and counts. From a chosen report onward it answers false to trigger
 * cancellation. Pattern gives content whose bytes differ by position, so a misplaced or lost
 * segment shows up in the comparison.
 */
#include <gtest/gtest.h>

#include "compression/standard_compressors.h"
#include "database/connection/connection_helper.h"
#include "database/connection/sqlvar_helpers.h"
#include "platform/fb/statement.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

struct Report {
  THDBProgressKind kind;
  THDBVariant data;
  std::string msg;
  // Equality covers the kind, the variant and the text, so whole report sequences can be compared.
  bool operator==(const Report&) const = default;
};

// A listener that records every report and answers false from a chosen report on.
class RecordingProgress : public THDBInterfacedObject, public IHDBProgress {
 public:
  RecordingProgress() : THDBInterfacedObject(false) {}
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override {
    reports.push_back({AKind, AData, AMsg});
    // Returns true until the number of recorded reports reaches refuseFrom. With refuseFrom 4 the
    // fourth report gets false; with -1 every report gets true.
    return refuseFrom < 0 || static_cast<int>(reports.size()) < refuseFrom;
  }
  int Count(THDBProgressKind kind) const {
    int n = 0;
    for (const auto& r : reports) n += r.kind == kind;
    return n;
  }
  std::vector<Report> reports;
  int refuseFrom = -1;  // 1-based index of the first report answered false
};

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  // Byte i is (i * 131) % 253, so values run from 0 to 252 and repeat every 253 bytes.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) % 253);
  return s;
}

class BlobTransferTest : public ::testing::Test {
 protected:
  // The page size is passed to the embedded database, which lets a derived fixture test other
  // segment lengths.
  explicit BlobTransferTest(int pageSize = 8192) : db_("WIN1250", pageSize) {}
  void SetUp() override {
    db_.Exec(std::vector<std::string>{"create table F (ID integer, CONTENT blob sub_type binary)"});
    connection_ = db_.NewConnection("IBCCon1");
    connection_->Open();
  }
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(*connection_); }

  // Stores the stream as row `id` through a raw statement whose blob marker gets the new blob's
  // id, and commits; answers SaveStreamToBlob's result.
  int64_t Store(int id, TStream& stream, IHDBProgress* progress = nullptr, IHDBCompressor* compressor = nullptr) {
    TIBCTransaction transaction(connection_.get(), "StoreTransaction");
    TIBCBlob blob(connection_.get(), &transaction);
    // The blob must be written before the insert, because the insert parameter takes the id of the
    // finished blob.
    const int64_t written = Helper().SaveStreamToBlob(blob, stream, progress, compressor);
    TIBCStatement insert(*connection_, transaction);
    insert.Prepare("insert into F (ID, CONTENT) values (?, ?)", 2);
    TSQLVARAccessorHelper(insert.Params().Vars(0)).SetAsInteger(id);
    TSQLVARAccessorHelper(insert.Params().Vars(1)).SetAsBlobID(blob);
    insert.Execute();
    transaction.Commit();
    return written;
  }

  // Reads row `id` back through LoadBlobToStream.
  int64_t Load(int id, TStream& stream, IHDBProgress* progress = nullptr, IHDBCompressor* compressor = nullptr,
               bool startTransaction = false) {
    TIBCTransaction transaction(connection_.get(), "LoadTransaction");
    TIBCQuery select(connection_.get());
    select.SetTransaction(&transaction);
    select.AutoCommit = false;
    select.SetSQL("select CONTENT from F where ID = ?");
    select.Params(0).SetAsInteger(id);
    select.Open();
    if (startTransaction) {
      // The fetched row stays current; its transaction ends so that the load must start one.
      transaction.Commit();
    }
    // The field comes from the still-open query, so CheckBlobField finds the helper's own
    // connection.
    return Helper().LoadBlobToStream(select.FieldByName("CONTENT"), stream, progress, compressor);
  }

  EmbeddedDatabase db_;
  std::unique_ptr<TIBCConnection> connection_;
};

TEST_F(BlobTransferTest, RoundTripWithoutCompressorReportsInOrder) {
  const std::string content = Pattern(50);
  TMemoryStream source(content);
  source.SetPosition(20);
  RecordingProgress writing;
  // The position was set to 20, but all 50 bytes are stored.
  EXPECT_EQ(Store(1, source, &writing), 50) << "the whole stream, from its start";
  // A 50-byte blob fits in one segment, so only one percentage report appears. The loop's report
  // carries an int64 and the final one an int32, matching the code.
  const std::vector<Report> expectedWrite = {
      {THDBProgressKind::pkProgress, int32_t{0}, "Zahajuji zápis do BLOBu"},
      {THDBProgressKind::pkMsg, int32_t{2}, "Zahajuji zápis do BLOBu"},
      {THDBProgressKind::pkProgress, int64_t{100}, "Zapisuji data, 100% hotovo"},
      {THDBProgressKind::pkMsg, int32_t{3}, "Zápis do BLOBu ukončen"},
      {THDBProgressKind::pkProgress, int32_t{100}, "Zapisuji data, 100% hotovo"},
  };
  EXPECT_EQ(writing.reports, expectedWrite);

  // The target starts with 1000 bytes, to show that the load clears it instead of overwriting only
  // the beginning.
  TMemoryStream target(std::string(1000, 'x'));
  RecordingProgress reading;
  EXPECT_EQ(Load(1, target, &reading), 50);
  EXPECT_EQ(target.Bytes(), content) << "older data is gone";
  EXPECT_EQ(target.Position(), 0);
  const std::vector<Report> expectedRead = {
      {THDBProgressKind::pkProgress, int32_t{0}, "Zahajuji načítání BLOBu z databáze"},
      {THDBProgressKind::pkMsg, int32_t{4}, "Zahajuji načítání BLOBu z databáze"},
      {THDBProgressKind::pkProgress, int64_t{100}, "Načítám data, 100% hotovo"},
      {THDBProgressKind::pkMsg, int32_t{5}, "Načítání dat hotovo"},
      {THDBProgressKind::pkProgress, int32_t{100}, "Načítám data, 100% hotovo"},
  };
  EXPECT_EQ(reading.reports, expectedRead);
}

// A zero-length blob skips the segment loop, so no percentage reports appear between the
// transaction's start and its commit.
TEST_F(BlobTransferTest, EmptyBlobStartsAndCommitsItsOwnTransaction) {
  TMemoryStream empty;
  EXPECT_EQ(Store(1, empty), 0);
  TMemoryStream target(std::string("old"));
  RecordingProgress reading;
  EXPECT_EQ(Load(1, target, &reading, nullptr, true), 0);
  EXPECT_EQ(target.Bytes(), "");
  const std::vector<Report> expected = {
      {THDBProgressKind::pkProgress, int32_t{0}, "Zahajuji načítání BLOBu z databáze"},
      {THDBProgressKind::pkProgress, int32_t{0}, "Spouštím transakci"},
      {THDBProgressKind::pkMsg, int32_t{4}, "Zahajuji načítání BLOBu z databáze"},
      {THDBProgressKind::pkMsg, int32_t{5}, "Načítání dat hotovo"},
      {THDBProgressKind::pkProgress, int32_t{100}, "Načítám data, 100% hotovo"},
      {THDBProgressKind::pkProgress, int32_t{0}, "Commit transakce"},
  };
  EXPECT_EQ(reading.reports, expected);
}

TEST_F(BlobTransferTest, CancelWhileWritingStopsAfterTheReportingSegment) {
  const std::string content = Pattern(100000);
  TMemoryStream source(content);
  RecordingProgress progress;
  // The reports are: start, the first message, the percentage after 8192 bytes, then the
  // percentage after 16384 bytes. That last one passes nextReport 9192, given the step of 1000,
  // and is refused.
  progress.refuseFrom = 4;  // the second percentage report
  TIBCTransaction transaction(connection_.get());
  TIBCBlob blob(connection_.get(), &transaction);
  try {
    Helper().SaveStreamToBlob(blob, source, &progress, nullptr);
    FAIL() << "not cancelled";
  } catch (const EHIBDACClassHelperError& e) {
    EXPECT_STREQ(e.what(), "Stornováno uživatelem");
  }
  // The blob is closed even though the save was cancelled.
  EXPECT_FALSE(blob.IsOpen());
  EXPECT_EQ(progress.reports.back(), (Report{THDBProgressKind::pkProgress, int32_t{100}, "Zapisuji data, 100% hotovo"}));
  EXPECT_EQ(progress.Count(THDBProgressKind::pkProgress), 4) << "start, two percentages, final";
}

TEST_F(BlobTransferTest, WithCompressorTheStoredFormIsTheArchive) {
  RegisterStandardCompressors();
  IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(".fxc", true));
  const std::string content(200000, 'a');
  TMemoryStream source(content);
  RecordingProgress writing;
  const int64_t stored = Store(1, source, &writing, compressor.get());
  EXPECT_GT(stored, 0);
  // 200000 repeated bytes pack to well below 20000, so the returned count must be the packed
  // length.
  EXPECT_LT(stored, 20000) << "the compressed size, not the stream's";
  EXPECT_EQ(writing.reports.front(), (Report{THDBProgressKind::pkMsg, int32_t{0}, "Zahajuji komprimaci souboru"}));
  TMemoryStream target;
  RecordingProgress reading;
  // Loading returns the stored, packed byte count, while the stream receives the unpacked content.
  EXPECT_EQ(Load(1, target, &reading, compressor.get()), stored);
  EXPECT_EQ(target.Bytes(), content);
  EXPECT_EQ(reading.reports.back(), (Report{THDBProgressKind::pkMsg, int32_t{7}, "Dekomprese souboru ukončena"}));
}

TEST_F(BlobTransferTest, FieldOfAnotherConnectionIsRefused) {
  TMemoryStream data(std::string("x"));
  Store(1, data);
  auto other = db_.NewConnection("Other");
  other->Open();
  TIBCQuery select(other.get());
  select.SetSQL("select CONTENT from F");
  select.Open();
  TMemoryStream target;
  RecordingProgress progress;
  try {
    Helper().LoadBlobToStream(select.Fields(0), target, &progress, nullptr);
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    // The connection name and a line break come before the message, as RaiseError formats it.
    EXPECT_STREQ(e.what(), "IBCCon1:\r\nTField \"CONTENT\" je přiřazen k jiné databázi!");
  }
  // The field check fails before the first progress report is sent.
  EXPECT_TRUE(progress.reports.empty());
}

class BlobTransferLargePageTest : public BlobTransferTest {
 protected:
  // With 16384-byte pages, 250000 bytes need 16 segments.
  BlobTransferLargePageTest() : BlobTransferTest(16384) {}
};

TEST_F(BlobTransferLargePageTest, SegmentsOfOnePageAndOneReportEach) {
  const std::string content = Pattern(250000);
  TMemoryStream source(content);
  RecordingProgress writing;
  EXPECT_EQ(Store(1, source, &writing), 250000);
  // 15 segments of 16 384 bytes and one of 4 240; the step of 2 500 bytes gives a report after each.
  EXPECT_EQ(writing.Count(THDBProgressKind::pkProgress), 1 + 16 + 1);
  TMemoryStream target;
  RecordingProgress reading;
  EXPECT_EQ(Load(1, target, &reading), 250000);
  // Reading uses the same step of 2500 and the same segment lengths, so it also reports once per
  // segment.
  EXPECT_EQ(reading.Count(THDBProgressKind::pkProgress), 1 + 16 + 1);
  EXPECT_EQ(target.Bytes(), content);
}

}  // namespace
