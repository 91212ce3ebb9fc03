// Archives and extractions on a disk that fills up (a small tmpfs): a clear error naming the
// archive or the file, never a temporary, and no file in the folder left damaged (each is absent,
// its older version, or whole).
#include <gtest/gtest.h>

#include <filesystem>

#include "compression/compressor.h"
#include "compression/standard_compressors.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/small_disk.h"
#include "tools/testsupport/temp_dir.h"

namespace {

std::string Noise(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

TEST(ExtractOnFullDisk, FailsClearlyAndLeavesNoDamagedFile) {
  RegisterStandardCompressors();
  TempDir source;
  const std::map<std::string, std::string> entries{
      {"a.txt", "new a"}, {"big.bin", Noise(96 * 1024, 1)}, {"sub/c.bin", Noise(40 * 1024, 2)}};
  std::vector<std::string> files;
  for (const auto& [name, content] : entries) {
    WriteFileBytes(source.file("in/" + name), content);
    files.push_back(source.file("in/" + name));
  }
  for (const char* ext : {".7z", ".zip", ".fxc"}) {
    SCOPED_TRACE(ext);
    const std::string archive = source.file(std::string("archive") + ext);
    IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(ext, true));
    compressor->CompressFiles(files, archive, source.file("in/"));

    TSmallDisk disk(64 * 1024);
    WriteFileBytes(disk.file("a.txt"), "old a");
    std::string message = "(no error)";
    try {
      IHDBCompressorPtr extractor(THDBCompressor::CreateCompressorForExt(ext, true));
      extractor->ExtractFiles(archive, disk.path(), nullptr, nullptr);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_TRUE(message.find("No space left on device") != std::string::npos ||
                message.find("File too large") != std::string::npos)
        << disk.Describe() << ": " << message;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(disk.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = std::filesystem::relative(entry.path(), disk.path()).string();
      const auto known = entries.find(name);
      ASSERT_NE(known, entries.end()) << disk.Describe() << ": a stray file " << name;
      const std::string content = ReadFileBytes(entry.path());
      EXPECT_TRUE(content == known->second || (name == "a.txt" && content == "old a"))
          << disk.Describe() << ": " << name << " is damaged (" << content.size() << " bytes)";
    }
  }
}

TEST(ExtractOnFullDisk, AFailedWriteNamesTheArchiveOrTheFileNotATemporary) {
  RegisterStandardCompressors();
  TempDir source;
  WriteFileBytes(source.file("in/b.bin"), Noise(300000, 3) + std::string(300000, 'b'));
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    SCOPED_TRACE(ext);
    IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(ext, true));
    const std::string good = source.file("good" + ext);
    compressor->CompressFiles({source.file("in/b.bin")}, good, "");
    TSmallDisk disk(64 * 1024);
    const std::string archive = disk.file("a" + ext);
    const std::string message =
        MessageOf<EOSError>([&] { compressor->CompressFiles({source.file("in/b.bin")}, archive, ""); });
    EXPECT_EQ(0u, message.find(archive + ": ")) << disk.Describe() << ": " << message;
    EXPECT_EQ(std::string::npos, message.find(".tmp")) << message;
    const std::string extracted =
        MessageOf<EOSError>([&] { compressor->ExtractFiles(good, disk.path(), nullptr, nullptr); });
    EXPECT_EQ(0u, extracted.find(disk.file("b.bin") + ": ")) << disk.Describe() << ": " << extracted;
  }
}

}  // namespace
