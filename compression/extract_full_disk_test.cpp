// Extraction into a folder whose disk fills up: a clear error, and no file in the folder is left
// damaged (each is absent, its older version, or whole).
#include <gtest/gtest.h>

#include <filesystem>

#include "compression/compressor.h"
#include "compression/standard_compressors.h"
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

}  // namespace
