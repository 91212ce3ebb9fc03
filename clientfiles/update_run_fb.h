#pragma once
// One update run of THVIBDACFileUpdate: its rows and what each row does.
//
// A row (TUpdateRow) is copied from the cursor, so that it can still be worked on after the
// cursor has moved on; its blob is read by its id in the store's internal transaction.
//
// A row's turn (UpdateRow) is everything of it that anyone sees: its before-load event, reports,
// folders, writes and count. Turns run on the caller's thread in row order. The steps ahead of
// the turn change nothing that anyone sees: the decision whether the file differs, the stored
// form read into memory with the reports of the read recorded, the content decompressed into
// memory on a worker with its reports recorded. They take the row as the table has it; the
// turn uses what they prepared only as far as the before-load event left the row as it was,
// replays the recorded reports, raises the errors they met, and does the rest itself. Which
// rows get steps ahead, and when, is the schedule's choice (update_schedule_fb.h).

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "clientfiles/digest_prefetch.h"
#include "clientfiles/file_update_fb.h"
#include "clientfiles/progress_log.h"
#include "clientfiles/restart_batch.h"
#include "platform/base/files.h"
#include "platform/base/temporary_file.h"

// A memory stream that holds at most a bound (0 until it is set); a write beyond it throws
// instead of growing.
class TBoundedMemoryStream : public TMemoryStream {
 public:
  void SetBound(uint64_t bound) { bound_ = bound; }
  size_t Write(const void* buffer, size_t count) override;

 private:
  uint64_t bound_ = 0;
};

// A memory stream that messages call by a name its owner gives it (StreamArchiveName).
class TNamedMemoryStream : public TMemoryStream {
 public:
  void SetName(std::string name) { name_ = std::move(name); }
  std::string FileName() const override { return name_; }

 private:
  std::string name_;
};

struct THVIBDACFileUpdate::TUpdateRow {
  std::string storedName;
  std::string storedHash;
  uint8_t flags = 0;
  uint8_t platforms = 0;
  ISC_QUAD blobId{};
  bool blobNull = false;

  // Prepared ahead of the turn.
  bool storedRead = false;  // `stored` (or `readError`) and `readLog` were made ahead
  std::exception_ptr readError;
  TProgressLog readLog;
  TNamedMemoryStream stored;  // named by the stored name, so that an archive error names the row
  TRecordingProgress worker;     // the listener of `compressor`, so it outlives it
  IHDBCompressorPtr compressor;  // set when a worker decompresses ahead
  bool contentCompressed = false;
  bool contentReady = false;  // the worker's `content` holds the whole file
  TBoundedMemoryStream content;
};

class THVIBDACFileUpdate::TUpdateRun {
 public:
  TUpdateRun(THVIBDACFileUpdate& store, bool usePlatform);
  TUpdateRun(const TUpdateRun&) = delete;
  TUpdateRun& operator=(const TUpdateRun&) = delete;

  // A local path the rows will compare, hashed ahead on all cores from StartPrefetch on; a path
  // given again is hashed once.
  void PrefetchDigestOf(std::string path);
  void StartPrefetch();

  // The row's turn; `workError` is what its decompression ahead raised. Raises the error that
  // ends the run.
  void UpdateRow(TUpdateRow& row, std::exception_ptr workError);
  // The rows written, staged or kept, plus the rows the before-load event passed over.
  int32_t Count() const { return count_; }
  // Writes "copy.bat" when the run staged rows.
  void WriteRestartBatch();

  // Steps ahead of the turn, on the caller's thread unless said otherwise.
  // Whether the row's file needs writing; false also when that cannot be told now (the turn
  // raises the error).
  bool NeedsWritingAhead(const TUpdateRow& row);
  // Reads the stored form into memory; false when the read failed (the turn raises the error).
  bool ReadStoredFormAhead(TUpdateRow& row);
  // Readies DecompressAhead for a row whose stored form was read ahead, when the ".fxc"
  // compressor decompresses its content and the archive gives the content a size of at most
  // `maxContentBytes`: answers that size. nullopt leaves the content to the turn (a plain
  // content, another compressor, a damaged archive, a larger content).
  std::optional<uint64_t> PrepareDecompressionAhead(TUpdateRow& row, uint64_t maxContentBytes);
  // On a worker, after PrepareDecompressionAhead: the content into memory on one decoding thread.
  // A content that outgrows its archive's size is dropped and left to the turn.
  static void DecompressAhead(TUpdateRow& row);

 private:
  // Whether the file at `path` needs writing under `flags` (the decision table of the update).
  // An existing file that is compared stays open in `local`. A file that cannot be read raises
  // the system error naming it.
  bool NeedsWriting(const std::string& path, TFileUpdateFlags flags, const std::string& storedHash,
                    TFileDescriptor& local, bool& missing);
  // The staging folder of each folder the run writes through stays for the run instead of being
  // made and removed again for every file.
  void HoldStagingFolder(const std::string& target);
  // Replaces the file at `path` with the row's content, from what was prepared when it still fits.
  void ReplaceRowFile(TUpdateRow& row, const std::string& path, const std::string& msg, bool compressed,
                      std::exception_ptr workError);
  // The row's blob into `dest` through `compressor` (none: the stored form as it is).
  void ReadRowBlob(const TUpdateRow& row, TStream& dest, IHDBCompressor* compressor);
  // The row's stored form, read into `stored`, decompressed into `dest` between the blob
  // transfer's own steps 6 and 7.
  void ExtractRowContent(TUpdateRow& row, IHDBCompressor& compressor, TStream& dest);
  // The row's content into `dest` with the start and end reports (codes 3, 4), decompressed
  // when `compressed`.
  void LoadRowBlob(TUpdateRow& row, TStream& dest, const std::string& msg, bool compressed);
  // Delivers recorded reports; false when the listener answered false to a compressor's report
  // (the replay stops there).
  bool ReplayProgress(const TProgressLog& log);

  THVIBDACFileUpdate& store_;
  const bool usePlatform_;
  int32_t count_ = 0;
  TRestartBatch batch_;
  std::vector<std::string> prefetchPaths_;
  std::unordered_map<std::string, size_t> prefetchIndex_;
  std::unique_ptr<TDigestPrefetch> prefetch_;
  std::unordered_map<std::string, std::unique_ptr<TStagingFolderHold>> stagingHolds_;
};
