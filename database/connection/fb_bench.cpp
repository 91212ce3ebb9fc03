// Blob transfer and row fetching through the access layer against minimal raw ISC loops on the
// same embedded database in the same run, in alternate rounds. Prints one line per case: the
// median rates of both sides and the median of the pair ratios ours / raw (higher is better).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "database/connection/connection_helper.h"
#include "platform/base/text_encoding.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/paired_rounds.h"
#include "tools/testsupport/raw_fbclient.h"  // the raw peer calls the client library itself

namespace {

// Wall time of one call in seconds, from the steady clock, so changes to the system clock do not
// skew it.
double Once(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds of each round of both sides, run alternately (ours, raw, ours, raw ...) so that a
// change of the machine's load hits both alike: `pairs` rounds each unless VARNEX_BENCH_PAIRS
// says otherwise.
struct TRounds {
  // Seconds of each round of the layer's code, in run order.
  std::vector<double> ours;
  // Seconds of each matching raw round, so ours[i] and raw[i] form one pair.
  std::vector<double> raw;
};

// The real count comes from BenchPairs(), which gets the caller's default. Ours always runs first
// within a pair.
TRounds Seconds(const std::function<void()>& ours, const std::function<void()>& raw, int pairs = 5) {
  TRounds rounds;
  for (int round = 0, n = BenchPairs(pairs); round < n; ++round) {
    rounds.ours.push_back(Once(ours));
    rounds.raw.push_back(Once(raw));
  }
  return rounds;
}

// Rates (`amount` per second) of each pair: the medians and the median of the pair ratios
// ours / raw (higher is better).
void Print(const char* name, double amount, const std::vector<double>& ours, const std::vector<double>& raw,
           const char* unit) {
  std::vector<double> oursRates, rawRates;
  // A rate is amount divided by seconds, for example 64 MB in 0.5 s gives 128 MB/s.
  for (double seconds : ours) oursRates.push_back(amount / seconds);
  for (double seconds : raw) rawRates.push_back(amount / seconds);
  PrintPairedLine(name, PairFigures(oursRates, rawRates), "raw ISC", unit);
}

}  // namespace

int main() {
  EmbeddedDatabase db;
  db.Exec(std::vector<std::string>{"create table R (ID integer, NAME varchar(40), AMOUNT bigint)",
                                   "create table B (DATA blob sub_type binary)"});
  auto connection = db.NewConnection("Bench");
  connection->Open();
  TIBCConnectionHelper helper(*connection);
  RequireRawPeerLibrary(connection->ClientLibrary);
  // The server's page size serves as the segment size of the raw blob loops.
  const unsigned pageSize = static_cast<unsigned>(connection->DatabaseInfo().IntegerItem(isc_info_page_size));

  // 64 << 20 is 67108864 bytes.
  const size_t blobSize = 64u << 20;
  std::string content(blobSize, '\0');
  // The bytes vary with position, so the read-back check at the end catches shifted or reordered
  // data.
  for (size_t i = 0; i < blobSize; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
  TMemoryStream source(content);

  TIBCTransaction transaction(connection.get(), "BenchTransaction");
  transaction.StartTransaction();
  ISC_QUAD oursId{};
  ISC_QUAD rawId{};
  // Each round writes a new blob. oursId and rawId keep the ID from each side's last round.
  const auto [oursWrite, rawWrite] = Seconds([&] {
    TIBCBlob blob(connection.get(), &transaction);
    helper.SaveStreamToBlob(blob, source, nullptr, nullptr);
    oursId = blob.ID;
  }, [&] {
    ISC_STATUS_ARRAY status{};
    isc_blob_handle handle = 0;
    ::isc_create_blob2(status, connection->Handle(), transaction.Handle(), &handle, &rawId, 0, nullptr);
    CheckRawStatus(status);
    for (size_t pos = 0; pos < blobSize; pos += pageSize) {
      // The last segment is shorter when the size is not a multiple of the page; the length has to
      // fit an unsigned short.
      const auto length = static_cast<unsigned short>(std::min<size_t>(pageSize, blobSize - pos));
      ::isc_put_segment(status, &handle, length, content.data() + pos);
      CheckRawStatus(status);
    }
    ::isc_close_blob(status, &handle);
    CheckRawStatus(status);
  });
  // Converts bytes to MB for the rate: 67108864 / 1048576 = 64.
  const double mb = static_cast<double>(blobSize) / (1 << 20);
  Print("blob write 64 MB", mb, oursWrite, rawWrite, "MB/s");

  // Reading: a row that holds the blob written by the layer.
  (void)oursId;
  {
    // Store the blob in a table so that a dataset field can be read.
    ISC_STATUS_ARRAY status{};
    isc_stmt_handle statement = 0;
    ::isc_dsql_alloc_statement2(status, connection->Handle(), &statement);
    CheckRawStatus(status);
    TSQLDA in(1);
    ::isc_dsql_prepare(status, transaction.Handle(), &statement, 0, "insert into B (DATA) values (?)", 3, nullptr);
    CheckRawStatus(status);
    ::isc_dsql_describe_bind(status, &statement, 3, in.GetXSQLDA());
    CheckRawStatus(status);
    XSQLVAR& var = in.GetXSQLDA()->sqlvar[0];
    var.sqldata = static_cast<char*>(std::malloc(sizeof rawId));
    std::memcpy(var.sqldata, &rawId, sizeof rawId);
    var.sqlind = static_cast<short*>(std::calloc(1, sizeof(short)));
    // The low bit marks the variable as nullable, so sqlind is read; calloc zeroed it, which means
    // not null.
    var.sqltype = SQL_BLOB + 1;
    ::isc_dsql_execute(status, transaction.Handle(), &statement, 3, in.GetXSQLDA());
    CheckRawStatus(status);
    ::isc_dsql_free_statement(status, &statement, DSQL_drop);
    // Commit and restart, so the select runs in a fresh transaction that sees the inserted row.
    transaction.Commit();
    transaction.StartTransaction();
  }
  TIBCQuery select(connection.get());
  select.SetTransaction(&transaction);
  select.AutoCommit = false;
  select.SetSQL("select DATA from B");
  // The query stays open across all rounds, and each side reads the same field's blob again.
  select.Open();
  TMemoryStream target;
  std::string rawTarget;
  const auto [oursRead, rawRead] = Seconds([&] { helper.LoadBlobToStream(select.Fields(0), target, nullptr, nullptr); }, [&] {
    // The raw target is cleared every round, so after the last round it holds one full copy to
    // compare.
    rawTarget.clear();
    rawTarget.reserve(blobSize);
    ISC_STATUS_ARRAY status{};
    isc_blob_handle handle = 0;
    ISC_QUAD id = select.Fields(0).BlobID();
    ::isc_open_blob2(status, connection->Handle(), transaction.Handle(), &handle, &id, 0, nullptr);
    CheckRawStatus(status);
    std::vector<char> buffer(pageSize);
    for (;;) {
      unsigned short actual = 0;
      const ISC_STATUS result = ::isc_get_segment(status, &handle, &actual, static_cast<unsigned short>(pageSize), buffer.data());
      // isc_segstr_eof ends the blob. isc_segment only means the buffer was filled before the
      // segment ended, so its bytes are kept and the loop goes on.
      if (result == isc_segstr_eof) break;
      if (result != 0 && result != isc_segment) CheckRawStatus(status);
      rawTarget.append(buffer.data(), actual);
    }
    ::isc_close_blob(status, &handle);
  });
  // Both sides must have read back the exact bytes that were written.
  if (target.Bytes() != content || rawTarget != content) std::fprintf(stderr, "blob read back differs\n");
  Print("blob read 64 MB", mb, oursRead, rawRead, "MB/s");
  select.Close();
  transaction.Commit();

  // 10 000 rows.
  {
    TIBCQuery fill(connection.get());
    fill.SetTransaction(&transaction);
    fill.AutoCommit = false;
    fill.SetSQL("insert into R (ID, NAME, AMOUNT) values (?, ?, ?)");
    // The names carry Czech letters, so their byte lengths depend on the encoding each side uses.
    for (int i = 0; i < 10000; ++i) {
      fill.Params(0).SetAsInteger(i);
      fill.Params(1).SetAsString("řádek číslo " + std::to_string(i));
      fill.Params(2).SetAsInt64(int64_t{i} * 1000);
      fill.Execute();
    }
    transaction.Commit();
  }
  const char* sql = "select ID, NAME, AMOUNT from R";
  int64_t oursSum = 0;
  int64_t rawSum = 0;
  // Both sides sum ID, AMOUNT and the byte length of NAME, so the totals compared below show they
  // read the same data.
  const auto [oursRows, rawRows] = Seconds([&] {
    TIBCQuery query(connection.get());
    query.SetTransaction(&transaction);
    query.AutoCommit = false;
    query.SetSQL(sql);
    for (query.Open(); !query.Eof(); query.Next()) {
      oursSum += query.Fields(0).AsInteger() + query.Fields(2).AsInt64() + static_cast<int64_t>(query.Fields(1).AsString().size());
    }
    query.Close();
    transaction.Commit();
  }, [&] {
    ISC_STATUS_ARRAY status{};
    // The raw side starts its own transaction; both sides commit at the end of every round.
    transaction.StartTransaction();
    isc_stmt_handle statement = 0;
    ::isc_dsql_alloc_statement2(status, connection->Handle(), &statement);
    TSQLDA out(3);
    ::isc_dsql_prepare(status, transaction.Handle(), &statement, 0, sql, 3, out.GetXSQLDA());
    CheckRawStatus(status);
    out.AllocateOutputBuffers();
    ::isc_dsql_execute(status, transaction.Handle(), &statement, 3, nullptr);
    CheckRawStatus(status);
    while (::isc_dsql_fetch(status, &statement, 3, out.GetXSQLDA()) == 0) {
      const XSQLDA* da = out.GetXSQLDA();
      int32_t id;
      // memcpy avoids relying on the alignment of the output buffers.
      std::memcpy(&id, da->sqlvar[0].sqldata, 4);
      uint16_t length;
      // A varchar arrives as a 2-byte length followed by its bytes.
      std::memcpy(&length, da->sqlvar[1].sqldata, 2);
      // The bytes are converted from CP1250 to UTF-8 so the lengths added match the layer's
      // AsString() strings.
      const std::string name = CodePageToUtf8(std::string_view(da->sqlvar[1].sqldata + 2, length), "CP1250");
      int64_t amount;
      std::memcpy(&amount, da->sqlvar[2].sqldata, 8);
      rawSum += id + amount + static_cast<int64_t>(name.size());
    }
    ::isc_dsql_free_statement(status, &statement, DSQL_drop);
    transaction.Commit();
  }, 25);
  if (oursSum != rawSum) std::fprintf(stderr, "row sums differ: %lld %lld\n", static_cast<long long>(oursSum), static_cast<long long>(rawSum));
  Print("query 10000 rows", 10000, oursRows, rawRows, "rows/s");
  return 0;
}
