// What the back-ends say when an archive is damaged or incomplete, and when the stream that
// receives an entry fails: the system's own texts, naming the archive the caller gave, and the
// stream's own error where the stream failed (a full disk: extract_full_disk_test.cpp).

#include <gtest/gtest.h>

#include <cstring>

#include "compression/compressor.h"
#include "compression/noise_bytes.h"
#include "compression/standard_compressors.h"
#include "platform/base/format.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

IHDBCompressorPtr NewCompressor(const std::string& ext) {
  RegisterStandardCompressors();
  return IHDBCompressorPtr(THDBCompressor::CreateCompressorForExt(ext, true));
}

std::string Damaged(const std::string& archive) { return Format("Archiv \"%s\" je poškozený nebo neúplný", archive); }

class DamagedArchivesTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string ext() const { return GetParam(); }
  // An archive of two entries, one of them larger than a 7z or zip read buffer.
  std::string GoodArchive() {
    WriteFileBytes(dir.file("in/a.txt"), "alpha");
    WriteFileBytes(dir.file("in/b.bin"), NoiseBytes(300000) + std::string(300000, 'b'));
    compressor->CompressFiles({dir.file("in/a.txt"), dir.file("in/b.bin")}, dir.file("good" + ext()), "");
    return ReadFileBytes(dir.file("good" + ext()));
  }
  TempDir dir;
  IHDBCompressorPtr compressor = NewCompressor(GetParam());
};

// Every cut of an archive, its end header included, and files of 0 and 1 bytes: the listing, the
// file and the stream extraction each say that the archive is damaged or incomplete.
TEST_P(DamagedArchivesTest, CutsAndTinyFilesAreCalledDamaged) {
  const std::string bytes = GoodArchive();
  std::vector<size_t> cuts = {0, 1, 2, 6, 12, 31, 40, 100, bytes.size() / 2, bytes.size() * 3 / 4};
  for (size_t back = 1; back <= 48 && back < bytes.size(); ++back) cuts.push_back(bytes.size() - back);
  for (size_t cut : cuts) {
    const std::string context = ext() + " cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size());
    const std::string path = dir.file("cut" + ext());
    WriteFileBytes(path, bytes.substr(0, cut));
    // A one-byte file that starts as the format's files do.
    EXPECT_EQ(Damaged(path), MessageOf<EHFBDBCompressError>([&] { compressor->GetArchiveFilenames(path, nullptr); }))
        << context;
    EXPECT_EQ(Damaged(path), MessageOf<EHFBDBCompressError>(
                                 [&] { compressor->ExtractFiles(path, dir.file("out"), nullptr, nullptr); }))
        << context;
    TMemoryStream source(bytes.substr(0, cut)), out;
    EXPECT_EQ(Damaged("stream"),
              MessageOf<EHFBDBCompressError>([&] { compressor->ExtractStream(source, out, "b.bin"); }))
        << context;
    // A stream that its owner named is called by that name (a stored row by its stored name).
    class TNamedStream : public TMemoryStream {
     public:
      using TMemoryStream::TMemoryStream;
      std::string FileName() const override { return "<app>\\bin\\row.dll"; }
    } named(bytes.substr(0, cut));
    EXPECT_EQ(Damaged("<app>\\bin\\row.dll"),
              MessageOf<EHFBDBCompressError>([&] { compressor->ExtractStream(named, out, "b.bin"); }))
        << context;
  }
  EXPECT_TRUE(FolderContents(dir.file("out")).empty());
}

// A destination that fails, by raising its error or by taking no bytes (a short write): the
// caller gets the stream's own error, whatever the back-end.
TEST_P(DamagedArchivesTest, AFailingDestinationStreamReachesTheCaller) {
  class FailingStream : public TMemoryStream {
   public:
    explicit FailingStream(bool raises) : raises_(raises) {}
    size_t Write(const void*, size_t) override {
      if (raises_) RaiseLastOSError(ENOSPC, "cíl");
      return 0;
    }

   private:
    bool raises_;
  };
  for (const std::string& data : {std::string("short"), NoiseBytes(2 << 20)}) {
    TMemoryStream source(data), packed;
    compressor->CompressStream(source, packed, "entry.bin");
    FailingStream raising(true), taking(false);
    EXPECT_EQ("cíl: " + std::string(std::strerror(ENOSPC)),
              MessageOf<EOSError>([&] { compressor->ExtractStream(packed, raising, "entry.bin"); }))
        << ext() << " " << data.size();
    EXPECT_EQ("Stream write error",
              MessageOf<EStreamError>([&] { compressor->ExtractStream(packed, taking, "entry.bin"); }))
        << ext() << " " << data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedArchivesTest, ::testing::Values(".7z", ".zip", ".fxc"),
                         [](const auto& info) { return info.param.substr(1); });

}  // namespace
