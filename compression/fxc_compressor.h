#pragma once
// The ".fxc" compressor: the project's own container (docs/fxc-format.md) of bzip2 blocks that
// are compressed and decompressed independently on all cores, optionally enciphered with triple
// DES when a password is set. A stream archive holds one entry, named "stream" unless a name is
// given, with the attribute byte 0x20.

#include <cstdint>
#include <memory>
#include <string>

#include "compression/compressor.h"
#include "compression/fxc_archive.h"

class TFBDBFlexCompressor : public THDBCompressor {
 public:
  explicit TFBDBFlexCompressor(bool AUseRefCount);
  ~TFBDBFlexCompressor() override;

  static std::string GetArchiveExt() { return ".fxc"; }
  // The password is kept in the system's ANSI code page, as the archive's key is derived from it.
  void SetPassword(const std::string& AValue) override;
  std::string GetPassword() override;
  int32_t GetArchiveFilenames(const std::string& AZipFilename, TStrings* AFileList) override;
  // "FlexCompress BZIP level <n>".
  std::string GetCompressType() override;

  // The archive engine and its settings.
  TFxcArchive& FlexCompress() { return *FFlexCompress; }

  // The bzip2 level for a physical memory in MiB: 9 above 1500, 6 above 500, else 1.
  static int CompressionModeForMemory(uint64_t memoryMiB);

 protected:
  void DoCompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                       const std::string& ARootDir) override;
  void DoCompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) override;
  int32_t DoExtractFiles(const std::string& AZipFilename, const std::string& ADestDir, TStrings* AFileList,
                         const TStrings* AFileMask) override;
  void DoExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) override;

 private:
  // Handler of the engine's overall progress (0..100): reports it and answers whether to go on.
  bool OverallProgress(double percent);

  std::unique_ptr<TFxcArchive> FFlexCompress;
  std::string FProgressFileName;
};
