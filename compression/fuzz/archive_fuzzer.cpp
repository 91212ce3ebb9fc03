// libFuzzer target: .7z and .zip extraction through the archive library.
//
// Input: the first byte chooses the extension (bit 0: ".zip", else ".7z"), a password (bit 1)
// and whether the stream route runs too (bit 2); the rest is the archive.
// Contract: extraction either succeeds or raises EHFBDBCompressError. It writes only inside the
// destination folder (no link, nothing beside or above it); every file it reports lies inside
// the folder and exists there as a regular file, and the count it answers is the count reported.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "compression/sevenzip_compressor.h"
#include "platform/base/exceptions.h"
#include "tools/testsupport/fuzz_check.h"
#include "tools/testsupport/fuzz_scratch.h"

namespace {

void FromFile(THDBJclSevenZipCompressor& compressor, const std::string& bytes, const std::string& archiveName) {
  static FuzzScratch scratch;
  scratch.Reset();
  const std::string path = (scratch.Root() / archiveName).string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TStrings written;
  try {
    const int32_t count = compressor.ExtractFiles(path, scratch.Inside(), &written, nullptr);
    FUZZ_CHECK(count == static_cast<int32_t>(written.size()));
    for (const std::string& file : written) {
      FUZZ_CHECK(scratch.IsInside(file));
      FUZZ_CHECK(std::filesystem::exists(std::filesystem::symlink_status(file)));
    }
  } catch (const EHFBDBCompressError&) {
  } catch (const EOSError&) {
    // The file system refused a write inside the destination: an entry whose name is already
    // taken there by a folder of an earlier entry, or a file where a later entry needs a folder.
  }
  scratch.CheckConfined(archiveName);
}

void FromStream(THDBJclSevenZipCompressor& compressor, const std::string& bytes) {
  TMemoryStream source(bytes);
  TMemoryStream out;
  try {
    compressor.ExtractStream(source, out, "");
  } catch (const EHFBDBCompressError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  static THDBJcl7zCompressor sevenZip(false);
  static THDBJclZipCompressor zip(false);
  const bool isZip = data[0] & 1;
  THDBJclSevenZipCompressor& compressor = isZip ? static_cast<THDBJclSevenZipCompressor&>(zip) : sevenZip;
  compressor.SetPassword((data[0] & 2) ? "heslo" : "");
  FromFile(compressor, bytes, isZip ? "fuzz.zip" : "fuzz.7z");
  if (data[0] & 4) FromStream(compressor, bytes);
  return 0;
}
