/*
 * Writes and reads an archive whose entries are cut into blocks, each compressed as its own bzip2
 * stream and, with a password, enciphered with triple DES in CBC mode under a PBKDF2 key, with
 * CRC-32 checks on records and blocks. Writing goes Create, then AddFromStream per entry, then
 * Finish. AddFromStream writes an entry record and runs an ordered pipeline: the caller reads
 * blocks, workers compress them, and blocks are written in their original order before a trailer.
 * List walks the records and block headers without decoding them and notes each entry's header
 * offset. ExtractToStream seeks back to that offset and decodes the blocks through the same
 * pipeline, sized by FxcExtractionShape. Keys are cached per entry in KeyCache, and each pipeline
 * run owns a BzipAreaCache that lets blocks reuse bzip2's work areas.
 */
#include "compression/fxc_archive.h"

#include <bzlib.h>
#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "compression/crc32.h"
#include "compression/ordered_pipeline.h"
#include "platform/base/format.h"

namespace {

constexpr char kMagic[4] = {'V', 'F', 'X', 'C'};
constexpr char kEndMagic[4] = {'C', 'X', 'F', 'V'};
constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kRecordEntry = 0x01;
constexpr uint8_t kRecordEnd = 0x00;
constexpr uint8_t kMethodBzip2 = 1;
constexpr uint8_t kFlagEncrypted = 0x01;
constexpr size_t kSaltSize = 16;
constexpr size_t kVerifierSize = 8;
constexpr size_t kKeySize = 24;
constexpr size_t kIvSize = 8;
// Reading rejects larger blocks; the largest block written is BlockSizeForLevel(9) = 899981.
constexpr uint32_t kMaxBlockSize = 900000;
constexpr uint32_t kMaxNameLength = 4096;
constexpr uint32_t kMaxKeyIterations = 10000000;

// Level 1 gives 99981 bytes and level 9 gives 899981. Callers pass levels clamped to 1..9, because
// level 0 would wrap the unsigned subtraction.
uint32_t BlockSizeForLevel(int level) { return 100000u * static_cast<uint32_t>(level) - 19u; }

// The most a block of `raw` bytes can occupy once compressed (bzip2's documented bound) and
// enciphered (IV plus one block of padding).
uint64_t StoredBound(uint64_t raw) { return raw + raw / 100 + 600 + kIvSize + 8; }

// The Put helpers append values low byte first (little-endian), which is the order GetLE reads
// back.
void PutU8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void PutU16(std::string& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Folds from the highest byte down, so the bytes {0x34, 0x12} give 0x1234.
uint64_t GetLE(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads exactly `size` bytes, appending them to `record` (which the header CRC covers).
void ReadInto(TStream& in, std::string& record, size_t size) {
  // Appending, rather than overwriting, lets one record string collect every field, so the
  // record's CRC can be computed over exactly the bytes read.
  const size_t at = record.size();
  record.resize(at + size);
  in.ReadBuffer(record.data() + at, size);
}
// Decodes only the tail just appended to `record`, so earlier fields keep their place for the CRC.
uint64_t ReadLE(TStream& in, std::string& record, int bytes) {
  ReadInto(in, record, static_cast<size_t>(bytes));
  return GetLE(reinterpret_cast<const unsigned char*>(record.data() + record.size() - bytes), bytes);
}

// Every damage path ends here, so the error message always carries the archive's name, which the
// damage tests check for.
[[noreturn]] void RaiseDamaged(const std::string& archiveName) {
  throw EHFBDBCompressError(Format("Archiv \"%s\" je poškozený nebo neúplný", archiveName));
}

// Key and password verifier of an enciphered entry: PBKDF2-HMAC-SHA256 of the password and the
// entry's salt gives 32 bytes, the 3DES key (24) followed by the verifier (8).
struct DerivedKey {
  std::string key;
  std::string verifier;
};

// The 32 output bytes are split into key and verifier. The purpose byte and time limit are 0, so
// `iterations` alone sets the work. The stack buffer is wiped once both strings hold their copies.
DerivedKey DeriveKey(const std::string& password, const std::string& salt, uint32_t iterations) {
  unsigned char out[kKeySize + kVerifierSize];
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
  kdf.DeriveKey(out, sizeof out, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size(), iterations, 0);
  DerivedKey k;
  k.key.assign(reinterpret_cast<char*>(out), kKeySize);
  k.verifier.assign(reinterpret_cast<char*>(out) + kKeySize, kVerifierSize);
  CryptoPP::SecureWipeBuffer(out, sizeof out);
  return k;
}

// Straight from the operating system's generator: no generator object is kept in the calling
// thread (the setup library runs on its caller's threads and must leave nothing there).
std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  // Passing false for `blocking` reads the non-blocking system source.
  CryptoPP::OS_GenerateRandomBlock(false, reinterpret_cast<CryptoPP::byte*>(bytes.data()), size);
  return bytes;
}

// bzip2 allocates its work areas (about 7.6 MB at level 9) for every stream. One entry's run keeps
// the areas its blocks freed and hands them out again, so that one block after another reuses the
// same memory instead of mapping and faulting in fresh pages each time. The run owns the cache
// (bzip2 reaches it through the stream's opaque pointer) and frees it when it ends: the threads
// that worked, the caller's among them, keep nothing.
class BzipAreaCache {
 public:
  // Non-copyable: bzip2 streams hold its address in `opaque`, so it must stay put for as long as a
  // run lasts.
  BzipAreaCache() = default;
  BzipAreaCache(const BzipAreaCache&) = delete;
  BzipAreaCache& operator=(const BzipAreaCache&) = delete;
  // Frees only the areas kept for reuse. Areas still handed out go back through Give when the
  // BZ2_*End calls release them.
  ~BzipAreaCache() {
    for (const Area& a : free_) std::free(a.memory);
  }
  // First looks for a kept area of exactly the requested size. Otherwise it mallocs outside the
  // lock, so threads don't wait on one another for allocation. A null return is how bzip2 learns
  // that memory ran out.
  void* Take(size_t size) {
    {
      std::lock_guard guard(lock_);
      for (size_t i = 0; i < free_.size(); ++i) {
        if (free_[i].size != size) continue;
        void* memory = free_[i].memory;
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
        // Recording the size lets Give put the area back in free_ under the right size.
        sizes_.push_back({size, memory});
        return memory;
      }
    }
    void* memory = std::malloc(size);
    if (!memory) return nullptr;
    std::lock_guard guard(lock_);
    sizes_.push_back({size, memory});
    return memory;
  }
  // A tracked area goes back to free_ while fewer than kKept are kept, and is freed otherwise. A
  // pointer this cache never handed out is freed directly.
  void Give(void* memory) {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < sizes_.size(); ++i) {
      if (sizes_[i].memory != memory) continue;
      if (free_.size() < kKept) free_.push_back(sizes_[i]);
      else std::free(memory);
      sizes_.erase(sizes_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
    std::free(memory);
  }

 private:
  struct Area {
    size_t size;
    void* memory;
  };
  // Caps how many released areas stay mapped between blocks.
  static constexpr size_t kKept = 8;
  std::mutex lock_;
  std::vector<Area> free_;   // released, kept for reuse
  std::vector<Area> sizes_;  // handed out
};

void* BzipAlloc(void* cache, int items, int size) {
  // The multiplication is done in size_t so that items·size can't overflow int.
  return static_cast<BzipAreaCache*>(cache)->Take(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void BzipFree(void* cache, void* memory) {
  if (memory) static_cast<BzipAreaCache*>(cache)->Give(memory);
}

// One job carries a block through read, work and write. When compressing, input is raw and output
// is stored; when extracting, input is stored and output is raw.
struct BlockJob {
  std::string input;
  std::string output;
  std::string packed;  // scratch of the compression; jobs are reused, so its pages stay mapped
  std::string iv;
  uint32_t rawSize = 0;
  uint32_t crc = 0;        // of the raw data
  uint32_t storedCrc = 0;  // of the stored bytes
};

// Computes the raw CRC, then compresses in one BZ_FINISH call into a buffer sized to StoredBound,
// so a complete run must end with BZ_STREAM_END. Any other code, including an output buffer that
// was too small, throws. With a key, output is the IV followed by the padded CBC ciphertext. For
// example, 100 compressed bytes become 8 + 104 = 112 stored bytes.
void CompressBlock(BlockJob& job, int level, const std::string* key, BzipAreaCache& areas) {
  job.rawSize = static_cast<uint32_t>(job.input.size());
  job.crc = Crc32(job.input.data(), job.input.size());
  std::string& packed = job.packed;
  packed.resize(static_cast<size_t>(StoredBound(job.input.size())));
  bz_stream stream{};
  stream.bzalloc = &BzipAlloc;
  stream.bzfree = &BzipFree;
  stream.opaque = &areas;
  // blockSize100k is the level; verbosity and workFactor 0 select bzip2's defaults.
  int rc = BZ2_bzCompressInit(&stream, level, 0, 0);
  if (rc == BZ_OK) {
    stream.next_in = job.input.data();
    stream.avail_in = static_cast<unsigned int>(job.input.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<unsigned int>(packed.size());
    rc = BZ2_bzCompress(&stream, BZ_FINISH);
    // Trims packed down to the bytes bzip2 actually produced.
    packed.resize(packed.size() - stream.avail_out);
    BZ2_bzCompressEnd(&stream);
  }
  if (rc != BZ_STREAM_END) throw EHFBDBCompressError(Format("Chyba komprese bzip2 (%d)", rc));
  if (!key) {
    job.output = packed;
    return;
  }
  CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption cipher(reinterpret_cast<const CryptoPP::byte*>(key->data()),
                                                            key->size(),
                                                            reinterpret_cast<const CryptoPP::byte*>(job.iv.data()));
  // The IV goes first, and the reader takes the first kIvSize stored bytes as its IV.
  job.output = job.iv;
  CryptoPP::StringSource(packed, true,
                         new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(job.output)));
}

// Covers the stored bytes, IV included, so a reader can reject damage before deciphering or
// decoding anything.
void FinishCompressedBlock(BlockJob& job) { job.storedCrc = Crc32(job.output.data(), job.output.size()); }

// Throws std::runtime_error on damaged data; the caller names the archive.
void DecompressBlock(BlockJob& job, const std::string* key, BzipAreaCache& areas) {
  // Checked first, so damaged bytes never reach the cipher or the bzip2 decoder.
  if (Crc32(job.input.data(), job.input.size()) != job.storedCrc) throw std::runtime_error("stored crc");
  std::string deciphered;
  const std::string* packed = &job.input;
  if (key) {
    // Needs the IV plus at least one 8-byte cipher block. Padding that fails to check makes
    // Crypto++ throw, and ExtractToStream catches that as damage.
    if (job.input.size() < kIvSize + 8) throw std::runtime_error("short block");
    CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Decryption cipher(
        reinterpret_cast<const CryptoPP::byte*>(key->data()), key->size(),
        reinterpret_cast<const CryptoPP::byte*>(job.input.data()));
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(job.input.data()) + kIvSize,
                           job.input.size() - kIvSize, true,
                           new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(deciphered)));
    packed = &deciphered;
  }
  // Sized to the exact raw length recorded in the block header.
  job.output.assign(job.rawSize, '\0');
  bz_stream stream{};
  stream.bzalloc = &BzipAlloc;
  stream.bzfree = &BzipFree;
  stream.opaque = &areas;
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init");
  stream.next_in = const_cast<char*>(packed->data());
  stream.avail_in = static_cast<unsigned int>(packed->size());
  stream.next_out = job.output.data();
  stream.avail_out = job.rawSize;
  const int rc = BZ2_bzDecompress(&stream);
  // The block must end its stream, fill the output exactly and use up all its input. Trailing or
  // missing bytes count as damage.
  const bool complete = rc == BZ_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
  BZ2_bzDecompressEnd(&stream);
  if (!complete) throw std::runtime_error("bzip2");
  // Last check, on the decoded data itself.
  if (Crc32(job.output.data(), job.output.size()) != job.crc) throw std::runtime_error("crc");
}

unsigned WorkerCount(unsigned setting, uint64_t blocks) {
  // A setting of 0 means one thread per core. hardware_concurrency may report 0, hence the floor
  // of 1.
  unsigned threads = setting ? setting : std::max(1u, std::thread::hardware_concurrency());
  // Capped by the block count and at least 1. For example, 8 threads and 3 blocks give 3; 0 blocks
  // give 1.
  return static_cast<unsigned>(std::min<uint64_t>(threads, std::max<uint64_t>(blocks, 1)));
}

}  // namespace

// At level 9 with 8 threads: decoder = 3665536 and job = 909596 + 899981 = 1809577. bytesFor(8,
// 10) = 51085594 and bytesFor(7, 9) = 45610481 both exceed the 41943040 budget, while bytesFor(6,
// 8) = 40135368 fits. So 6 workers. room = (41943040 − 25658752) / 1809577 = 8, giving 8 blocks in
// flight and 40135368 bytes.
TFxcPipelineShape FxcExtractionShape(unsigned threads, uint64_t blocks, int level) {
  level = std::clamp(level, 1, 9);
  const uint64_t blockSize = BlockSizeForLevel(level);
  // bzip2's decoder: 4 bytes per byte of its block (the fast mode) and its state of about 64 kB.
  const uint64_t decoder = 400000ull * static_cast<uint64_t>(level) + (64u << 10);
  // A block in flight: its stored bytes as read and its decoded bytes.
  const uint64_t job = StoredBound(blockSize) + blockSize;
  // The single-thread shape: one decoder and one block at a time.
  TFxcPipelineShape shape{1, 1, decoder + job};
  unsigned workers = WorkerCount(threads, blocks);
  // With workers, the calling thread decodes too while it waits for the next block in order;
  // each decoding thread needs a block to work on, and one more keeps the order moving.
  auto bytesFor = [&](unsigned w, uint64_t inFlight) { return (w + 1ull) * decoder + inFlight * job; };
  while (workers > 1 && bytesFor(workers, workers + 2ull) > kFxcExtractMemoryBudget) --workers;
  if (workers <= 1) return shape;
  // Cannot underflow, because the loop left (w+1)·decoder + (w+2)·job within the budget. So room
  // is at least workers + 2.
  const uint64_t room = (kFxcExtractMemoryBudget - (workers + 1ull) * decoder) / job;
  shape.Workers = workers;
  // For two or more workers, 2·workers is at least workers + 2, and so is room, so every decoding
  // thread has a block and one spare remains.
  shape.BlocksInFlight = static_cast<size_t>(std::min<uint64_t>(2ull * workers, room));
  shape.Bytes = bytesFor(workers, shape.BlocksInFlight);
  return shape;
}

// The parsed entry record. Level and block size are checked on reading. Salt, verifier and
// iterations are filled only for enciphered entries.
struct TFxcArchive::Header {
  TFxcEntryInfo info;
  uint8_t level = 0;
  uint32_t blockSize = 0;
  uint32_t iterations = 0;
  std::string salt;
  std::string verifier;
  int64_t dataOffset = 0;  // first block header
};

// The keys of the enciphered entries of the archive being read, with the current password; an
// entry is known by its salt and iteration count. It holds at most one key per entry of that
// archive: List starts it afresh for every archive it reads.
struct TFxcArchive::KeyCache {
  struct Key {
    DerivedKey derived;
    // Whether the derived verifier matched the stored one, computed once per key.
    bool passwordValid = false;
  };
  std::map<std::string, Key> keys;
  // Wipes every key's bytes before the map drops them.
  void Clear() {
    for (auto& [id, k] : keys)
      CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(k.derived.key.data()), k.derived.key.size());
    keys.clear();
  }
  ~KeyCache() { Clear(); }
};

TFxcArchive::TFxcArchive() : keyCache_(std::make_unique<KeyCache>()) {}
// Wipes the password's bytes before the string releases them.
TFxcArchive::~TFxcArchive() { CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(password_.data()), password_.size()); }

// Clears the cache because every cached key and validity belongs to the old password.
void TFxcArchive::SetPassword(std::string password) {
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(password_.data()), password_.size());
  password_ = std::move(password);
  keyCache_->Clear();
}

// The entry's id is its salt followed by its iteration count in 4 little-endian bytes. A miss
// derives the key, counts it and compares verifiers in constant time. An empty password is never
// valid, even if the verifier matches. The returned reference points into a std::map node, so it
// stays valid until Clear runs (SetPassword or List).
const std::string& TFxcArchive::EntryKey(const Header& h, bool& passwordValid) {
  std::string id = h.salt;
  PutU32(id, h.iterations);
  auto found = keyCache_->keys.find(id);
  if (found == keyCache_->keys.end()) {
    KeyCache::Key k;
    k.derived = DeriveKey(password_, h.salt, h.iterations);
    ++keyDerivations_;
    k.passwordValid =
        !password_.empty() && CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(k.derived.verifier.data()),
                                                        reinterpret_cast<const CryptoPP::byte*>(h.verifier.data()),
                                                        kVerifierSize);
    found = keyCache_->keys.emplace(std::move(id), std::move(k)).first;
  }
  passwordValid = found->second.passwordValid;
  return found->second.derived.key;
}

void TFxcArchive::SetCompressionMode(int level) { compressionMode_ = std::clamp(level, 1, 9); }

// The total and the cancel flag span everything until the next call. Cancelled stays set until
// then.
void TFxcArchive::BeginProgress(uint64_t totalBytes) {
  progressTotal_ = totalBytes;
  progressDone_ = 0;
  cancelled_ = false;
}

// With a total of 499905 and a first block of 99981 bytes, the handler sees 20.0. A total of 0
// reports 100, and the percent is capped at 100.
bool TFxcArchive::Report(uint64_t bytes) {
  progressDone_ += bytes;
  if (!OnOverallProgress) return true;
  const double percent =
      progressTotal_ == 0 ? 100.0 : std::min(100.0, 100.0 * static_cast<double>(progressDone_) / progressTotal_);
  if (!OnOverallProgress(percent)) cancelled_ = true;
  return !cancelled_;
}

void TFxcArchive::Create(TStream& dest, const std::string& archiveName) {
  dest_ = &dest;
  archiveName_ = archiveName;
  entryCount_ = 0;
  // An 8-byte header: the magic, the format version and three zero bytes that List requires to be
  // zero.
  std::string header(kMagic, sizeof kMagic);
  PutU8(header, kFormatVersion);
  header.append(3, '\0');
  dest.WriteBuffer(header.data(), header.size());
}

// The record holds type, method, level, flags, block size, attributes, mode, time, a 16-bit name
// length and the name. An enciphered entry adds iterations, salt and verifier, and the record ends
// with a CRC-32 over all of it.
void TFxcArchive::AddFromStream(const std::string& name, TStream& source, const TFxcEntryOptions& options) {
  if (!dest_) throw EHFBDBCompressError("Archiv není otevřen pro zápis");
  // kMaxNameLength also keeps the length within its 16-bit field.
  if (name.size() > kMaxNameLength) throw EHFBDBCompressError(Format("Příliš dlouhé jméno souboru \"%s\"", name));
  const int level = compressionMode_;
  const uint32_t blockSize = BlockSizeForLevel(level);
  const bool encrypted = !password_.empty();

  std::string record;
  PutU8(record, kRecordEntry);
  PutU8(record, kMethodBzip2);
  PutU8(record, static_cast<uint8_t>(level));
  PutU8(record, encrypted ? kFlagEncrypted : 0);
  PutU32(record, blockSize);
  PutU32(record, options.Attributes);
  PutU32(record, options.UnixMode);
  PutU64(record, static_cast<uint64_t>(options.ModifiedTime));
  PutU16(record, static_cast<uint16_t>(name.size()));
  record += name;
  // Each entry gets a fresh salt and so its own key. Writing derives it directly and doesn't go
  // through KeyCache.
  DerivedKey key;
  if (encrypted) {
    const std::string salt = RandomBytes(kSaltSize);
    key = DeriveKey(password_, salt, keyIterations_);
    PutU32(record, keyIterations_);
    record += salt;
    record += key.verifier;
  }
  PutU32(record, Crc32(record.data(), record.size()));
  dest_->WriteBuffer(record.data(), record.size());

  // Reads from the current position. A position past the end counts as nothing left.
  const int64_t remaining = std::max<int64_t>(0, source.Size() - source.Position());
  // Rounds up. For example, 250000 bytes at level 1 make 3 blocks.
  const unsigned workers = WorkerCount(threads_, (static_cast<uint64_t>(remaining) + blockSize - 1) / blockSize);
  uint64_t total = 0;
  uint32_t blocks = 0;
  const std::string* keyPtr = encrypted ? &key.key : nullptr;
  BzipAreaCache areas;
  // The caller reads blocks, the workers compress them, and the write stage runs in block order.
  // At most 2·workers blocks are in flight.
  TOrderedPipeline<BlockJob>::Run(
      workers, 2 * static_cast<size_t>(workers),
      [&](BlockJob& job) {
        job.input.resize(blockSize);
        size_t filled = 0;
        // Read may return fewer bytes than asked for, so it loops until the block is full or Read
        // returns 0.
        while (filled < blockSize) {
          const size_t got = source.Read(job.input.data() + filled, blockSize - filled);
          if (got == 0) break;
          filled += got;
        }
        job.input.resize(filled);
        // Each block gets its own random IV.
        if (encrypted) job.iv = RandomBytes(kIvSize);
        // Returning false ends the reading. An empty source yields no blocks, so the entry holds
        // only its terminator and trailer.
        return filled > 0;
      },
      [&](BlockJob& job) {
        CompressBlock(job, level, keyPtr, areas);
        FinishCompressedBlock(job);
      },
      [&](BlockJob& job) {
        // A 16-byte block header: stored size, raw size, raw CRC and stored CRC.
        std::string blockHeader;
        PutU32(blockHeader, static_cast<uint32_t>(job.output.size()));
        PutU32(blockHeader, job.rawSize);
        PutU32(blockHeader, job.crc);
        PutU32(blockHeader, job.storedCrc);
        dest_->WriteBuffer(blockHeader.data(), blockHeader.size());
        dest_->WriteBuffer(job.output.data(), job.output.size());
        total += job.rawSize;
        ++blocks;
        // A false answer from the progress handler is passed on to the pipeline as the stop
        // signal.
        return Report(job.rawSize);
      },
      // Reading a block is cheap and the workers cover the cores: a calling thread that
      // compressed blocks of its own would hold back the next blocks (and need one more set of
      // bzip2's work areas, 7.6 MB at level 9).
      /*callerWorks=*/false);
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(key.key.data()), key.key.size());
  // On cancellation no trailer is written and the entry isn't counted.
  if (cancelled_) return;

  // Sixteen zero bytes read as a block header with stored size 0, which both readers take as the
  // end of blocks. The total raw size and the block count follow.
  std::string trailer(16, '\0');  // the terminating block header
  PutU64(trailer, total);
  PutU32(trailer, blocks);
  dest_->WriteBuffer(trailer.data(), trailer.size());
  ++entryCount_;
}

// The end record is the type byte, the entry count and the end magic. Clearing dest_ makes a later
// AddFromStream throw and a second Finish do nothing.
void TFxcArchive::Finish() {
  if (!dest_) return;
  std::string end;
  PutU8(end, kRecordEnd);
  PutU32(end, entryCount_);
  end.append(kEndMagic, sizeof kEndMagic);
  dest_->WriteBuffer(end.data(), end.size());
  dest_ = nullptr;
}

// Reads the fields in the order AddFromStream writes them, collecting them in `record` so the CRC
// covers them all. The fixed fields are checked before the name is read, so a damaged length can
// request at most kMaxNameLength bytes.
TFxcArchive::Header TFxcArchive::ReadEntryHeader(TStream& archive, const std::string& archiveName) {
  Header h;
  h.info.HeaderOffset = archive.Position();
  std::string record;
  // Re-read from the record start so that the CRC includes the type byte.
  ReadInto(archive, record, 1);  // record type, checked by the caller
  const uint8_t method = static_cast<uint8_t>(ReadLE(archive, record, 1));
  h.level = static_cast<uint8_t>(ReadLE(archive, record, 1));
  const uint8_t flags = static_cast<uint8_t>(ReadLE(archive, record, 1));
  h.blockSize = static_cast<uint32_t>(ReadLE(archive, record, 4));
  h.info.Attributes = static_cast<uint32_t>(ReadLE(archive, record, 4));
  h.info.UnixMode = static_cast<uint32_t>(ReadLE(archive, record, 4));
  h.info.ModifiedTime = static_cast<int64_t>(ReadLE(archive, record, 8));
  const size_t nameLength = static_cast<size_t>(ReadLE(archive, record, 2));
  if (method != kMethodBzip2 || h.level < 1 || h.level > 9 || (flags & ~kFlagEncrypted) != 0 ||
      h.blockSize == 0 || h.blockSize > kMaxBlockSize || nameLength > kMaxNameLength)
    RaiseDamaged(archiveName);
  ReadInto(archive, record, nameLength);
  h.info.Name = record.substr(record.size() - nameLength);
  h.info.Encrypted = (flags & kFlagEncrypted) != 0;
  if (h.info.Encrypted) {
    h.iterations = static_cast<uint32_t>(ReadLE(archive, record, 4));
    ReadInto(archive, record, kSaltSize);
    h.salt = record.substr(record.size() - kSaltSize);
    ReadInto(archive, record, kVerifierSize);
    h.verifier = record.substr(record.size() - kVerifierSize);
    // Bounding the count keeps a damaged record from demanding an unbounded key derivation.
    if (h.iterations == 0 || h.iterations > kMaxKeyIterations) RaiseDamaged(archiveName);
  }
  // Kept apart from `record` so the CRC isn't computed over itself.
  std::string crcBytes;
  const uint32_t storedCrc = static_cast<uint32_t>(ReadLE(archive, crcBytes, 4));
  if (storedCrc != Crc32(record.data(), record.size())) RaiseDamaged(archiveName);
  h.dataOffset = archive.Position();
  return h;
}

std::vector<TFxcEntryInfo> TFxcArchive::List(TStream& archive, const std::string& archiveName) {
  // Starts the archive afresh, so keys for another archive's salts are dropped.
  keyCache_->Clear();
  std::vector<TFxcEntryInfo> entries;
  try {
    std::string header;
    ReadInto(archive, header, 8);
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
      throw EHFBDBCompressError(Format("Soubor \"%s\" není archiv .fxc", archiveName));
    // Checked in this order: a wrong magic means a foreign file, nonzero reserved bytes mean
    // damage, and then the version is checked.
    if (header[5] != 0 || header[6] != 0 || header[7] != 0) RaiseDamaged(archiveName);
    if (static_cast<uint8_t>(header[4]) != kFormatVersion)
      throw EHFBDBCompressError(
          Format("Archiv \"%s\" má nepodporovanou verzi formátu %d", archiveName, static_cast<int>(header[4])));
    const int64_t archiveSize = archive.Size();
    for (;;) {
      std::string type;
      // Remembered so the position can rewind and ReadEntryHeader reads the type byte again under
      // its CRC.
      const int64_t at = archive.Position();
      ReadInto(archive, type, 1);
      if (static_cast<uint8_t>(type[0]) == kRecordEnd) {
        std::string end;
        const uint32_t count = static_cast<uint32_t>(ReadLE(archive, end, 4));
        ReadInto(archive, end, 4);
        // The end record's count must match the entries actually found.
        if (count != entries.size() || std::memcmp(end.data() + 4, kEndMagic, 4) != 0) RaiseDamaged(archiveName);
        return entries;
      }
      if (static_cast<uint8_t>(type[0]) != kRecordEntry) RaiseDamaged(archiveName);
      archive.SetPosition(at);
      Header h = ReadEntryHeader(archive, archiveName);
      uint64_t total = 0;
      uint32_t blocks = 0;
      // Walks the block headers without reading the data. A stored size of 0 is the terminator,
      // whose other fields must be zero too.
      for (;;) {
        std::string block;
        const uint64_t stored = ReadLE(archive, block, 4);
        const uint64_t raw = ReadLE(archive, block, 4);
        const uint64_t rawCrc = ReadLE(archive, block, 4);
        const uint64_t storedCrc = ReadLE(archive, block, 4);
        if (stored == 0) {
          if (raw != 0 || rawCrc != 0 || storedCrc != 0) RaiseDamaged(archiveName);
          break;
        }
        // Bounds are checked before seeking, so a truncated archive is caught by comparing against
        // its size rather than by reading the block data.
        if (raw == 0 || raw > h.blockSize || stored > StoredBound(raw) ||
            archive.Position() + static_cast<int64_t>(stored) > archiveSize)
          RaiseDamaged(archiveName);
        archive.Seek(static_cast<int64_t>(stored), TSeekOrigin::soCurrent);
        total += raw;
        ++blocks;
      }
      std::string trailer;
      const uint64_t size = ReadLE(archive, trailer, 8);
      const uint32_t count = static_cast<uint32_t>(ReadLE(archive, trailer, 4));
      // The trailer must agree with the blocks just walked.
      if (size != total || count != blocks) RaiseDamaged(archiveName);
      h.info.Size = total;
      entries.push_back(h.info);
    }
  } catch (const EStreamError&) {
    RaiseDamaged(archiveName);
  }
}

// Reads the entry's header again at HeaderOffset, naming archiveName_ in any error. The key is
// derived through the cache, so a later extraction reuses it.
bool TFxcArchive::IsFilePasswordValid(TStream& archive, const TFxcEntryInfo& entry) {
  if (!entry.Encrypted) return true;
  if (password_.empty()) return false;
  archive.SetPosition(entry.HeaderOffset);
  const Header h = ReadEntryHeader(archive, archiveName_);
  bool valid = false;
  EntryKey(h, valid);
  return valid;
}

void TFxcArchive::ExtractToStream(TStream& archive, const std::string& archiveName, const TFxcEntryInfo& entry,
                                  TStream& dest) {
  // The destination's failure is its own, never the archive's damage: kept apart and raised
  // once the pipeline has stopped.
  std::exception_ptr destError;
  try {
    archive.SetPosition(entry.HeaderOffset);
    const Header h = ReadEntryHeader(archive, archiveName);
    const std::string* keyPtr = nullptr;
    if (h.info.Encrypted) {
      bool valid = false;
      keyPtr = &EntryKey(h, valid);
      // Checked before any block is read, so dest receives nothing under a wrong password.
      if (!valid) throw EHFBDBCompressError("Neplatné heslo archivu");
    }
    // Rounds up. An empty entry gives 0 blocks, and WorkerCount still gives one thread.
    const uint64_t blocks = (entry.Size + h.blockSize - 1) / h.blockSize;
    const TFxcPipelineShape shape = FxcExtractionShape(threads_, blocks, h.level);
    bool damaged = false;
    BzipAreaCache areas;
    try {
      TOrderedPipeline<BlockJob>::Run(
          shape.Workers, shape.BlocksInFlight,
          [&](BlockJob& job) {
            // Block headers are read on the reading stage, in order, straight after the entry
            // record.
            std::string block;
            const uint64_t stored = ReadLE(archive, block, 4);
            job.rawSize = static_cast<uint32_t>(ReadLE(archive, block, 4));
            job.crc = static_cast<uint32_t>(ReadLE(archive, block, 4));
            job.storedCrc = static_cast<uint32_t>(ReadLE(archive, block, 4));
            if (stored == 0) return false;
            // The same bounds that List checks, raised as runtime_error so they are reported as
            // damage.
            if (job.rawSize == 0 || job.rawSize > h.blockSize || stored > StoredBound(job.rawSize))
              throw std::runtime_error("block header");
            job.input.resize(static_cast<size_t>(stored));
            archive.ReadBuffer(job.input.data(), job.input.size());
            return true;
          },
          [&](BlockJob& job) { DecompressBlock(job, keyPtr, areas); },
          [&](BlockJob& job) {
            try {
              dest.WriteBuffer(job.output.data(), job.output.size());
            } catch (...) {
              destError = std::current_exception();
              return false;
            }
            return Report(job.rawSize);
          });
    } catch (const std::runtime_error&) {
      damaged = true;
    } catch (const CryptoPP::Exception&) {
      damaged = true;
    }
    // The destination's error takes precedence over damage.
    if (destError) std::rethrow_exception(destError);
    if (damaged) RaiseDamaged(archiveName);
  } catch (const EStreamError&) {
    // An EStreamError that came from the destination is raised again unchanged, instead of being
    // reported as damage.
    if (destError) throw;
    RaiseDamaged(archiveName);
  }
}
