#pragma once
// The ".fxc" archive engine: writes and reads the container described in docs/fxc-format.md.
// An entry's data is cut into blocks of at most 100000·level − 19 bytes, each compressed into an
// independent bzip2 stream (and, with a password, enciphered with triple DES in CBC mode under a
// key derived from the password), so that blocks are compressed and decompressed in parallel.
// Input and output are streamed: writing keeps at most two blocks per worker thread in memory,
// reading as many as fit in kFxcExtractMemoryBudget together with the decoders.
//
// Damaged or foreign data raises EHFBDBCompressError naming the archive; a progress handler that
// answers false stops the running operation, which then returns normally with Cancelled() set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compression/compressor.h"
#include "platform/base/streams.h"

// DOS attribute bits of an entry.
constexpr uint32_t kFxcAttrReadOnly = 0x01;
constexpr uint32_t kFxcAttrArchive = 0x20;

struct TFxcEntryInfo {
  std::string Name;           // stored name, "/" between folders
  uint32_t Attributes = 0;    // DOS attribute bits
  uint32_t UnixMode = 0;      // permission bits, 0 when not recorded
  int64_t ModifiedTime = 0;   // seconds since 1970-01-01 UTC, 0 when not recorded
  uint64_t Size = 0;          // bytes of data
  bool Encrypted = false;
  int64_t HeaderOffset = 0;   // position of the entry record in the archive
};

// Memory that one extraction may take for bzip2's decoders and its blocks in flight, whatever
// the number of cores: a client-file update has to fit beside the largest file it writes.
constexpr uint64_t kFxcExtractMemoryBudget = 40ull << 20;

// The threads and blocks in flight of one extraction and the bytes they hold at most: as many
// threads as asked (0: one per core) and blocks allow, fewer when their decoders and buffers
// would not fit within kFxcExtractMemoryBudget.
struct TFxcPipelineShape {
  unsigned Workers = 1;       // 1: everything on the calling thread
  size_t BlocksInFlight = 1;  // blocks read but not yet written out
  uint64_t Bytes = 0;
};
TFxcPipelineShape FxcExtractionShape(unsigned threads, uint64_t blocks, int level);

struct TFxcEntryOptions {
  uint32_t Attributes = kFxcAttrArchive;
  uint32_t UnixMode = 0;
  int64_t ModifiedTime = 0;
};

class TFxcArchive {
 public:
  TFxcArchive();
  ~TFxcArchive();

  // bzip2 level 1..9 (block size 100 kB·level).
  int CompressionMode() const { return compressionMode_; }
  void SetCompressionMode(int level);
  // Worker threads; 0 means one per core. 1 runs everything on the calling thread. Extraction
  // may use fewer (FxcExtractionShape).
  unsigned Threads() const { return threads_; }
  void SetThreads(unsigned threads) { threads_ = threads; }
  // Entries written while a password is set are enciphered; an empty password writes plain
  // entries. The bytes are used as they are (the caller chooses the code page).
  void SetPassword(std::string password);
  const std::string& Password() const { return password_; }
  // PBKDF2 iterations for new enciphered entries.
  void SetKeyIterations(uint32_t iterations) { keyIterations_ = iterations; }
  // How many keys were derived from the password so far. Reading an entry derives its key once
  // per password and List: the password check and the extraction share it, whatever the number
  // of entries.
  uint64_t KeyDerivations() const { return keyDerivations_; }

  // Overall progress 0..100 of the running operation, called on the calling thread after each
  // block; answering false cancels. The total is the byte count the caller announces.
  std::function<bool(double percent)> OnOverallProgress;
  void BeginProgress(uint64_t totalBytes);
  bool Cancelled() const { return cancelled_; }

  // Writing: Create, any number of AddFromStream, then Finish. `archiveName` names the archive in
  // error messages. The source is read from its current position to its end.
  void Create(TStream& dest, const std::string& archiveName);
  void AddFromStream(const std::string& name, TStream& source, const TFxcEntryOptions& options);
  void Finish();

  // Reading. List checks the structure of every entry record and block header (not the data),
  // and starts the reading of that archive: keys derived for an earlier one are dropped.
  std::vector<TFxcEntryInfo> List(TStream& archive, const std::string& archiveName);
  // Whether the current password opens the entry (always true for a plain entry).
  bool IsFilePasswordValid(TStream& archive, const TFxcEntryInfo& entry);
  // Writes the entry's data into dest, checking every block's CRC-32.
  void ExtractToStream(TStream& archive, const std::string& archiveName, const TFxcEntryInfo& entry, TStream& dest);

 private:
  struct Header;
  struct KeyCache;
  Header ReadEntryHeader(TStream& archive, const std::string& archiveName);
  // The key of an enciphered entry for the current password, derived on first use and kept
  // until the password changes or List reads an archive again.
  const std::string& EntryKey(const Header& h, bool& passwordValid);
  bool Report(uint64_t bytes);

  int compressionMode_ = 9;
  unsigned threads_ = 0;
  std::string password_;
  uint32_t keyIterations_ = 20000;
  uint64_t keyDerivations_ = 0;
  std::unique_ptr<KeyCache> keyCache_;
  uint64_t progressTotal_ = 0;
  uint64_t progressDone_ = 0;
  bool cancelled_ = false;

  TStream* dest_ = nullptr;
  std::string archiveName_;
  uint32_t entryCount_ = 0;
};
