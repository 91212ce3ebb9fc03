#pragma once
// The backup tool's (gbak) restore arguments, and the file version of the tool.

#include <cstdint>
#include <string>
#include <vector>

#include "common/version.h"

enum TIBCRestoreOption : uint32_t {
  roDeactivateIndexes,
  roNoShadow,
  roNoValidityCheck,
  roOneRelationAtATime,
  roReplace,
  roCreateNewDB,
  roUseAllSpace,
  roValidationCheck,
  roMetadataOnly,
  roFixFssData,
  roFixFssMetadata,
  roSkipData,
};

// A set of restore options, member n in bit n.
class TIBCRestoreOptions {
 public:
  constexpr TIBCRestoreOptions() = default;
  constexpr TIBCRestoreOptions(std::initializer_list<TIBCRestoreOption> members) {
    for (TIBCRestoreOption m : members) bits_ |= 1u << m;
  }
  constexpr bool Contains(TIBCRestoreOption m) const { return (bits_ >> m) & 1u; }
  constexpr uint32_t Bits() const { return bits_; }

 private:
  uint32_t bits_ = 0;
};

// The text itself, or quote + text + quote when the text is not empty, contains a blank and does
// not begin with the quote character. Nothing inside is escaped.
std::string QuotePathIfNeeded(const std::string& text, char quote);

// The file version (dwFileVersionMS/LS) of a PE file's version resource. A missing file raises
// Exception "Soubor "<name>" neexistuje"; a file without version information raises EOSError
// with the system's text; version information without a valid root block gives 0.0.0.0.
THDBVersion GetFileVersionRec(const std::string& fileName);

class THIBDACGbakThread {
 public:
  explicit THIBDACGbakThread(std::string gbakFilename) : FGbakFilename(std::move(gbakFilename)) {}

  const std::string& GbakFilename() const { return FGbakFilename; }
  THDBVersion GbakVersion() const { return GetFileVersionRec(FGbakFilename); }

  // The argument text after the tool's name and a blank:
  //   <switches> -USER <user> -PASSWORD <password> <backup file> <database>
  // Switches: " -R" [" OVERWRITE"] for a tool of 2.0.0.0 or later, else " -REP" or " -C"; then
  // " -V -PAGE_SIZE <n> " (n one of 1024..16384, else 8192), the option switches and the FSS
  // character set. User and password containing a blank or a double quote are quoted by the
  // Windows argument rules; file names by QuotePathIfNeeded.
  // The text carries the password: it is for display to the user of the setup, never for a log
  // or for starting the tool; GetGBAKRestoreArguments is for starting it.
  static std::string GetGBAKRestoreCommandLine(const std::string& ADatabaseName, const std::string& ABackupFile,
                                               const std::string& AUserName, const std::string& APassword,
                                               int32_t APageSize, TIBCRestoreOptions AOptions,
                                               const THDBVersion& AGbakVersion,
                                               const std::string& AFixFSSDataCharSet);

  // The same restore as the argument vector of the tool (without the program name), to be
  // started without a shell. The password is not on it: "-FETCH_PASSWORD <file>" names a file
  // that holds it (TGbakPasswordFile). Each argument is one element, so no quoting is needed.
  static std::vector<std::string> GetGBAKRestoreArguments(const std::string& ADatabaseName,
                                                          const std::string& ABackupFile,
                                                          const std::string& AUserName,
                                                          const std::string& APasswordFile, int32_t APageSize,
                                                          TIBCRestoreOptions AOptions,
                                                          const THDBVersion& AGbakVersion,
                                                          const std::string& AFixFSSDataCharSet);

  // The valid page size for a requested one.
  static int32_t RestorePageSize(int32_t APageSize);

 private:
  std::string FGbakFilename;
};

// A password for the tool's -FETCH_PASSWORD, held in an unnamed in-memory file (memfd, mode
// 0600). The tool is started with Descriptor() among the descriptors it receives and opens the
// file through its own descriptor table, as Path() ("/dev/fd/<n>"): the file lives as long as the
// tool holds it, also when this process has ended first, and only the tool's owner can open it
// there. Nothing reaches a disk, so a process killed while the tool runs leaves no password behind.
class TGbakPasswordFile {
 public:
  explicit TGbakPasswordFile(const std::string& password);
  ~TGbakPasswordFile();
  TGbakPasswordFile(const TGbakPasswordFile&) = delete;
  TGbakPasswordFile& operator=(const TGbakPasswordFile&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};
