#pragma once
// The ".7z" and ".zip" compressors, on the archive library (libarchive) loaded at run time under
// the name that Set7zdllName gives (default: the system's "libarchive.so.13").
//
// Archives are written to a temporary file beside the target and renamed over it at the end, and
// extracted files are written to temporary names and renamed, so a failure never leaves a
// half-written file in place of a complete one. Entry names with "..", absolute names and drive
// letters are refused on extraction. A password on a ".7z" archive raises an error: the archive
// library cannot encrypt that format.

#include <cstdint>
#include <string>
#include <vector>

#include "compression/compressor.h"

class TExtractionDestination;

class THDBJclSevenZipCompressor : public THDBCompressor {
 public:
  // The archive formats the back-end writes and reads.
  enum class TArchiveFormat { SevenZip, Zip };

  explicit THDBJclSevenZipCompressor(bool AUseRefCount);
  ~THDBJclSevenZipCompressor() override;

  // Always false: cancelling goes through the running archive operation, not the aborted flag.
  bool GetCanAbort() override { return false; }
  // Asks the running archive operation to stop; it then fails with "Stornováno uživatelem".
  void CancelOperation() override;
  void SetPassword(const std::string& AValue) override { FPassword = AValue; }
  std::string GetPassword() override { return FPassword; }
  int32_t GetArchiveFilenames(const std::string& AZipFilename, TStrings* AFileList) override;
  std::string GetCompressType() override { return "Jcl 7-zip"; }

  virtual TArchiveFormat GetArchiveFormat() const = 0;
  // The names of the last extraction or listing.
  const TStrings& FileList() const { return FFileList; }

  // Sets the archive library file, process-wide; it is loaded on the first operation that needs
  // it, under the name set at that moment. With ARaiseIfNotExists a missing file raises Exception
  // "Soubor \"%s\" neexistuje". A name without "/" is searched as the system loader does.
  static void Set7zdllName(const std::string& AName, bool ARaiseIfNotExists);
  static std::string Get7zdllName();

  // The compression level on the 7-Zip scale for a physical memory in MiB: 7 above 2000, 4 above
  // 1000, else 1.
  static int CompressionLevelForMemory(uint64_t memoryMiB);

 protected:
  void DoCompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                       const std::string& ARootDir) override;
  void DoCompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) override;
  int32_t DoExtractFiles(const std::string& AZipFilename, const std::string& ADestDir, TStrings* AFileList,
                         const TStrings* AFileMask) override;
  void DoExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) override;

  // Progress arithmetic of the archive operations, on byte counts.
  void CompressProgress(int64_t value, int64_t total);
  void ExtractProgress(int64_t value, int64_t total);

 private:
  struct Entry;
  // Lists the entries of the archive in `source` (regular files and folders).
  std::vector<Entry> ListEntries(TStream& source, const std::string& archiveName);
  // Extracts the selected entries (entries, selected and paths are in archive order): into the
  // files or folders at their paths, reached through `destination`, or, when dest is given, their
  // data one after another into dest. The paths are made before the library's UTF-8 thread locale
  // holds, so that they are spelt in the caller's.
  void ExtractEntries(TStream& source, const std::string& archiveName, const std::vector<Entry>& entries,
                      const std::vector<bool>& selected, const std::vector<std::string>& paths,
                      const TExtractionDestination* destination, TStream* dest);
  // Writes an archive of the sources (read from their positions to their ends) under the given
  // entry names; `files` gives the path whose permissions and time an entry takes, or "".
  void WriteArchive(TStream& dest, const std::string& archiveName, const std::vector<std::string>& names,
                    const std::vector<TStream*>& sources, const std::vector<std::string>& files);
  void CheckCancelled();
  // One compression or extraction, from construction to destruction: the counters reset, the
  // archive's name and the open flag set while it runs; name, flag and the entry names of an
  // extraction cleared however it ends.
  class OperationScope;
  // Clears the file list and lists the entries of the archive an extraction has open, keeping
  // their names as the open archive's names.
  std::vector<Entry> OpenArchiveEntries(TStream& source, const std::string& archiveName);

  std::string FArchiveFilename;
  TStrings FFileList;
  std::string FPassword;
  int64_t FTotalSize = 0;
  int64_t FLastCompressValue = 0;
  bool FCancelRequested = false;
  bool FOperationOpen = false;
  TStrings FOpenArchiveNames;  // entry names of the archive an extraction has open
};

class THDBJcl7zCompressor : public THDBJclSevenZipCompressor {
 public:
  using THDBJclSevenZipCompressor::THDBJclSevenZipCompressor;
  static std::string GetArchiveExt() { return ".7z"; }
  TArchiveFormat GetArchiveFormat() const override { return TArchiveFormat::SevenZip; }
};

class THDBJclZipCompressor : public THDBJclSevenZipCompressor {
 public:
  using THDBJclSevenZipCompressor::THDBJclSevenZipCompressor;
  static std::string GetArchiveExt() { return ".zip"; }
  TArchiveFormat GetArchiveFormat() const override { return TArchiveFormat::Zip; }
};
