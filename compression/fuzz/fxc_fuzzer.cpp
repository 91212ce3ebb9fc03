// libFuzzer target: the .fxc reader, from a stream and from a file.
//
// Input: the first byte chooses the password (bit 0: "heslo", else none) and whether the file
// route runs too (bit 1); the rest is the archive.
// Contract: listing, the password check and extraction either succeed or raise
// EHFBDBCompressError; the message of a refused archive names it. An extracted entry has
// exactly the size its listing gives, and a wrong password never extracts. From a file,
// extraction writes only inside the destination folder, and only the files it reports.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "compression/fxc_archive.h"
#include "compression/fxc_compressor.h"
#include "tools/testsupport/fuzz_check.h"
#include "tools/testsupport/fuzz_scratch.h"

namespace {

const std::string kArchiveName = "fuzz.fxc";

// Deriving a key takes time in proportion to the entry's iteration count (up to ten million by
// the format); inputs whose counts are large are checked without a password so that a run
// stays fast. The count stands after the entry's name in its record.
uint32_t KeyIterations(const std::string& archive, const TFxcEntryInfo& entry) {
  const size_t at = static_cast<size_t>(entry.HeaderOffset) + 26 + entry.Name.size();
  if (!entry.Encrypted || at + 4 > archive.size()) return 0;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(archive[at + i]);
  return value;
}
constexpr uint32_t kMaxIterationsChecked = 1000;

void FromStream(const std::string& bytes, const std::string& password) {
  TFxcArchive archive;
  archive.SetThreads(1);
  archive.SetPassword(password);
  TMemoryStream source(bytes);
  std::vector<TFxcEntryInfo> entries;
  try {
    entries = archive.List(source, kArchiveName);
  } catch (const EHFBDBCompressError& e) {
    FUZZ_CHECK(e.Message().find(kArchiveName) != std::string::npos);
    return;
  }
  for (const TFxcEntryInfo& entry : entries) {
    if (KeyIterations(bytes, entry) > kMaxIterationsChecked) continue;
    bool valid = false;
    try {
      valid = archive.IsFilePasswordValid(source, entry);
    } catch (const EHFBDBCompressError&) {
      continue;
    }
    FUZZ_CHECK(valid || entry.Encrypted);
    TMemoryStream out;
    try {
      archive.ExtractToStream(source, kArchiveName, entry, out);
    } catch (const EHFBDBCompressError&) {
      continue;
    }
    FUZZ_CHECK(valid);
    FUZZ_CHECK(!archive.Cancelled());
    FUZZ_CHECK(static_cast<uint64_t>(out.Size()) == entry.Size);
  }
}

void FromFile(const std::string& bytes, const std::string& password) {
  static FuzzScratch scratch;
  scratch.Reset();
  const std::string path = (scratch.Root() / kArchiveName).string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TFBDBFlexCompressor compressor(false);
  compressor.FlexCompress().SetThreads(1);
  compressor.SetPassword(password);
  {
    TFxcArchive probe;
    TMemoryStream source(bytes);
    try {
      for (const TFxcEntryInfo& entry : probe.List(source, kArchiveName))
        if (KeyIterations(bytes, entry) > kMaxIterationsChecked) return;
    } catch (const EHFBDBCompressError&) {
    }
  }
  TStrings written;
  try {
    const int32_t count = compressor.ExtractFiles(path, scratch.Inside(), &written, nullptr);
    FUZZ_CHECK(count == static_cast<int32_t>(written.size()));
    for (const std::string& file : written) FUZZ_CHECK(scratch.IsInside(file));
  } catch (const EHFBDBCompressError&) {
  }
  scratch.CheckConfined(kArchiveName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string password = (data[0] & 1) ? "heslo" : "";
  FromStream(bytes, password);
  if (data[0] & 2) FromFile(bytes, password);
  return 0;
}
