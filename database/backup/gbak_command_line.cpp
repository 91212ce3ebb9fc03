/*
 * Builds the gbak restore switches in two forms from the same steps: a display text with quoted
 * user, password and file names, and an argument vector that names a password file instead of the
 * password. Both forms choose the recreate or create/replace switch by the tool's version, clamp
 * the page size and walk one option table, so their switch order matches. The file also reads a PE
 * file's fixed version, and keeps a password in an in-memory file for the tool to fetch.
 */
#include "database/backup/gbak_command_line.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/win/command_line.h"
#include "platform/win/file_version.h"

namespace {

// The user name or the password as one argument of the text: in double quotes by the Windows
// command-line rules when it holds a blank or a double quote, otherwise as it is.
std::string QuoteArgumentIfNeeded(const std::string& text) {
  return text.find_first_of(" \"") == std::string::npos ? text : QuoteCommandLineArgument(text);
}

bool ToolUsesRecreate(const THDBVersion& version) { return version >= THDBVersion(2, 0, 0, 0); }

struct OptionSwitch {
  TIBCRestoreOption option;
  const char* name;
};
// The table's order is the order of the switches in both outputs. Options not in it, such as
// roCreateNewDB or roSkipData, add no switch.
constexpr OptionSwitch kOptionSwitches[] = {
    {roDeactivateIndexes, "-INACTIVE"}, {roNoShadow, "-KILL"},           {roNoValidityCheck, "-NO_VALIDITY"},
    {roOneRelationAtATime, "-ONE_AT_A_TIME"}, {roUseAllSpace, "-USE_ALL_SPACE"},
};

}  // namespace

std::string QuotePathIfNeeded(const std::string& text, char quote) {
  // Only a space triggers quoting, not a tab. A text starting with the quote is taken as already
  // quoted. Inner quotes are not escaped, so a"b c becomes "a"b c".
  if (text.empty() || text.find(' ') == std::string::npos || text.front() == quote) return text;
  return quote + text + quote;
}

int32_t THIBDACGbakThread::RestorePageSize(int32_t APageSize) {
  // Any other value, e.g. 3000, 0 or 32768, becomes 8192.
  switch (APageSize) {
    case 1024:
    case 2048:
    case 4096:
    case 8192:
    case 16384:
      return APageSize;
    default:
      return 8192;
  }
}

std::string THIBDACGbakThread::GetGBAKRestoreCommandLine(const std::string& ADatabaseName,
                                                         const std::string& ABackupFile,
                                                         const std::string& AUserName, const std::string& APassword,
                                                         int32_t APageSize, TIBCRestoreOptions AOptions,
                                                         const THDBVersion& AGbakVersion,
                                                         const std::string& AFixFSSDataCharSet) {
  std::string switches;
  // roReplace alone decides between -R and -R OVERWRITE, or between -C and -REP; roCreateNewDB is
  // not looked at.
  if (ToolUsesRecreate(AGbakVersion)) {
    switches = " -R";
    if (AOptions.Contains(roReplace)) switches += " OVERWRITE";
  } else {
    switches = AOptions.Contains(roReplace) ? " -REP" : " -C";
  }
  // The trailing blank separates the option switches that follow. With none of them, it and the
  // blank before -USER in the final format make two blanks.
  switches += Format(" -V -PAGE_SIZE %d ", RestorePageSize(APageSize));
  for (const OptionSwitch& s : kOptionSwitches) {
    if (AOptions.Contains(s.option)) switches += std::string(s.name) + " ";
  }
  // Trim only decides whether a character set is given. The untrimmed value is written, so "
  // WIN1250" leaves two blanks after each switch.
  if (!Trim(AFixFSSDataCharSet).empty()) {
    switches += Format("-FIX_FSS_METADATA %0:s -FIX_FSS_DATA %0:s ", AFixFSSDataCharSet);
  }
  return Format("%s -USER %s -PASSWORD %s %s %s", switches, QuoteArgumentIfNeeded(AUserName),
                QuoteArgumentIfNeeded(APassword), QuotePathIfNeeded(ABackupFile, '"'), QuotePathIfNeeded(ADatabaseName, '"'));
}

std::vector<std::string> THIBDACGbakThread::GetGBAKRestoreArguments(
    const std::string& ADatabaseName, const std::string& ABackupFile, const std::string& AUserName,
    const std::string& APasswordFile, int32_t APageSize, TIBCRestoreOptions AOptions,
    const THDBVersion& AGbakVersion, const std::string& AFixFSSDataCharSet) {
  std::vector<std::string> args;
  if (ToolUsesRecreate(AGbakVersion)) {
    args.push_back("-R");
    if (AOptions.Contains(roReplace)) args.push_back("OVERWRITE");
  } else {
    args.push_back(AOptions.Contains(roReplace) ? "-REP" : "-C");
  }
  args.insert(args.end(), {"-V", "-PAGE_SIZE", std::to_string(RestorePageSize(APageSize))});
  for (const OptionSwitch& s : kOptionSwitches) {
    if (AOptions.Contains(s.option)) args.push_back(s.name);
  }
  if (!Trim(AFixFSSDataCharSet).empty()) {
    args.insert(args.end(), {"-FIX_FSS_METADATA", AFixFSSDataCharSet, "-FIX_FSS_DATA", AFixFSSDataCharSet});
  }
  args.insert(args.end(), {"-USER", AUserName, "-FETCH_PASSWORD", APasswordFile, ABackupFile, ADatabaseName});
  return args;
}

THDBVersion GetFileVersionRec(const std::string& fileName) {
  THDBVersion result;
  // The version is zeroed first, so version information without a readable root block returns
  // 0.0.0.0.
  result.SetMS(0);
  result.SetLS(0);
  struct stat st {};
  // A missing path or a folder is reported as a plain Exception before any system call can raise
  // EOSError.
  if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Exception(Format("Soubor \"%s\" neexistuje", fileName));
  }
  const uint32_t size = GetFileVersionInfoSize(fileName);
  // A size of 0 means the file has no version information; it is raised with the errno current at
  // that point.
  if (size == 0) RaiseLastOSError(errno);
  std::vector<char> buffer(size);
  const void* value = nullptr;
  uint32_t length = 0;
  if (GetFileVersionInfo(fileName, size, buffer.data()) && VerQueryValue(buffer.data(), size, "\\", &value, &length)) {
    VS_FIXEDFILEINFO info;
    // The block is copied out instead of read through a cast pointer, so its alignment in the
    // buffer does not matter.
    std::memcpy(&info, value, sizeof info);
    result.SetMS(info.dwFileVersionMS);
    result.SetLS(info.dwFileVersionLS);
  }
  return result;
}

TGbakPasswordFile::TGbakPasswordFile(const std::string& password) {
  fd_ = ::memfd_create("gbak-password", MFD_CLOEXEC);
  if (fd_ < 0) RaiseLastOSError(errno, "memfd_create");
  // The mode is set before the password is written. A failed fchmod skips the write and counts as
  // -1.
  const ssize_t written = ::fchmod(fd_, 0600) == 0 ? ::write(fd_, password.data(), password.size()) : -1;
  if (written != static_cast<ssize_t>(password.size())) {
    // A short write sets no errno, so it is reported as EIO. The descriptor is closed here because
    // a constructor that throws runs no destructor.
    const int error = written < 0 ? errno : EIO;
    ::close(fd_);
    RaiseLastOSError(error, "memfd_create");
  }
  path_ = "/dev/fd/" + std::to_string(fd_);
}

TGbakPasswordFile::~TGbakPasswordFile() { ::close(fd_); }
