/*
 * Runs the common steps of every archive operation around a back-end's Do* methods: it resets the
 * abort state, checks the inputs, sets the progress text, rewinds streams, and raises afterwards
 * if the operation was cancelled. ShowProgress sends each report to the OnProgress event and then
 * to the CBProgress object, and either can cancel. A mutex-guarded registry maps archive
 * extensions to class references. A folder walk feeds CompressDir, a wildcard matcher serves the
 * file masks, and the physical memory size lets back-ends pick a level.
 */
#include "compression/compressor.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <locale.h>
#include <mutex>
#include <set>

#include "compression/archive_names.h"
#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/text_encoding.h"

namespace {

struct Registry {
  std::mutex lock;
  std::vector<THDBCompressorClass> classes;
};

// A function-local static is built on first use, so registrations from other translation units
// never see it unconstructed.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// A file that can be packed: what the path names, links followed, is a regular file. Folders,
// dangling links, pipes, sockets and devices are not (opening a pipe would block).
bool IsExistingFile(const std::string& path) {
  // stat follows links, so a link to a regular file counts as a file.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Real folders are descended; a link to a folder is not (so a link can never make a loop).
// Whatever IsExistingFile refuses is passed over, so the list always passes CheckFilesExist.
void CollectFiles(const std::string& dir, TStrings& list) {
  const std::string base = IncludeTrailingPathDelimiter(dir);
  DIR* handle = ::opendir(base.c_str());
  if (!handle) RaiseLastOSError(errno, base);
  // Entries are buffered and the recursion waits until closedir, so only one folder handle is open
  // at a time however deep the tree.
  std::vector<std::pair<std::string, bool>> entries;
  std::string tooLong;  // a path past what the system opens, refused once the folder is closed
  while (dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    // A staging folder holds the writers' temporaries, no file of the folder's.
    if (name == "." || name == ".." || IsStagingFolderName(name)) continue;
    struct stat st {};
    // An entry that vanished or cannot be read is skipped. A name too long for the system stops
    // the walk and is refused only after closedir, so the handle is not left open.
    if (::lstat((base + name).c_str(), &st) != 0) {
      if (errno != ENAMETOOLONG) continue;
      tooLong = base + name;
      break;
    }
    // lstat does not follow links, so a link to a folder is not a folder here. IsExistingFile then
    // rejects it, which means a link can never make a loop.
    const bool isDir = S_ISDIR(st.st_mode);
    if (isDir || IsExistingFile(base + name)) entries.emplace_back(name, isDir);
  }
  ::closedir(handle);
  if (!tooLong.empty()) RefuseLongFileName(tooLong, tooLong.size());
  for (const auto& [name, isDir] : entries) {
    if (isDir) CollectFiles(base + name, list);
    else list.push_back(base + name);
  }
}

// Upper case by the Unicode tables of the C.UTF-8 locale, independent of the process locale.
char16_t UpperChar(char16_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // ASCII letters are folded without the locale, for example 'a' (0x61) becomes 'A' (0x41). If
  // "C.UTF-8" could not be opened, every other character stays as it is.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c;
  if (!utf8) return c;
  return static_cast<char16_t>(::towupper_l(static_cast<wint_t>(c), utf8));
}

// Given mask "A*C" and name "ABC", 'A' matches. The "*" records starMask=1 and starName=1, then
// 'C' fails against 'B'. The match backtracks to n=2, where 'C' matches and the name ends with
// m=3, the mask's length, so it answers true.
bool WildcardMatch(std::u16string_view name, std::u16string_view mask) {
  // Iterative matcher with one backtrack point for the last "*".
  size_t n = 0, m = 0, starMask = std::u16string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u16string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

}  // namespace

THDBCompressor::THDBCompressor(bool AUseRefCount) : THDBInterfacedObject(AUseRefCount) { FAborted = false; }

THDBCompressor::~THDBCompressor() = default;

void THDBCompressor::CheckAborted() {
  if (FAborted) throw EHFBDBCompressError("Stornováno uživatelem");
}

// Clearing the flag here keeps a cancel of the last operation from aborting the next one.
void THDBCompressor::InitOperation() {
  FAborted = false;
  FLastErrorMsg.clear();
}

void THDBCompressor::CancelOperation() {
  if (CanAbort()) FAborted = true;
}

void THDBCompressor::CompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                                   const std::string& ARootDir) {
  if (!CanAbort()) CBSetCanAbort(FCBProgress.get(), false);
  InitOperation();
  // The sources are checked before the unlink, so a missing source leaves an old archive in place.
  CheckFilesExist(AFilenames);
  ::unlink(AZipFilename.c_str());  // a missing or locked archive is passed over
  FCurrentProgressMsg = "Komprimuji soubor \"%s\", hotovo %d%%";
  DoCompressFiles(AFilenames, AZipFilename, ARootDir);
  // A back-end that returned normally after a cancel still ends in "Stornováno uživatelem".
  CheckAborted();
}

void THDBCompressor::CompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) {
  if (!CanAbort()) CBSetCanAbort(FCBProgress.get(), false);
  InitOperation();
  // Rewinding before and after means the back-end reads from the start and the caller gets both
  // streams back at position 0.
  ASrc.SetPosition(0);
  FCurrentProgressMsg = "Komprimuji soubor \"%s\", hotovo %d%%";
  DoCompressStream(ASrc, Adest, AFilename);
  ASrc.SetPosition(0);
  Adest.SetPosition(0);
  CheckAborted();
}

int32_t THDBCompressor::ExtractFiles(const std::string& AZipFilename, const std::string& ADestDir, TStrings* AFileList,
                                     const TStrings* AFileMask) {
  InitOperation();
  if (!CanAbort()) CBSetCanAbort(FCBProgress.get(), false);
  if (!IsExistingFile(AZipFilename)) throw EHFBDBCompressError(Format("Soubor \"%s\" neexistuje", AZipFilename));
  FCurrentProgressMsg = "Dekomprimuji soubor \"%s\", hotovo %d%%";
  // Clearing the list means it holds only the paths of this extraction.
  if (AFileList) AFileList->clear();
  const int32_t result = DoExtractFiles(AZipFilename, ADestDir, AFileList, AFileMask);
  CheckAborted();
  return result;
}

void THDBCompressor::ExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) {
  InitOperation();
  if (!CanAbort()) CBSetCanAbort(FCBProgress.get(), false);
  ASrc.SetPosition(0);
  FCurrentProgressMsg = "Dekomprimuji soubor \"%s\", hotovo %d%%";
  DoExtractStream(ASrc, ADest, AFilename);
  ASrc.SetPosition(0);
  ADest.SetPosition(0);
  CheckAborted();
}

void THDBCompressor::CompressDir(const std::string& ADir, const std::string& AZipFilename) {
  TStrings list;
  CollectFiles(ADir, list);
  CompressFiles(list, AZipFilename, ADir);
  CheckAborted();
}

void THDBCompressor::CheckFilesExist(const TStrings& AList) {
  for (const std::string& name : AList)
    if (!IsExistingFile(name)) throw EHFBDBCompressError(Format("Soubor \"%s\" neexistuje", name));
}

std::vector<std::unique_ptr<TStagingFolderHold>> THDBCompressor::PrepareStagingFoldersBeside(const TStrings& paths) {
  // The set removes duplicate folders, so "/d/a", "/d/b" and "/e/c" clean and hold two folders,
  // each once.
  std::set<std::string> folders;
  for (const std::string& path : paths) folders.insert(ExtractFileDir(path));
  std::vector<std::unique_ptr<TStagingFolderHold>> holds;
  for (const std::string& folder : folders) {
    RemoveStaleTemporaries(folder);
    holds.push_back(std::make_unique<TStagingFolderHold>(folder));
  }
  return holds;
}

bool THDBCompressor::ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  if (FOnProgress) {
    // A false answer from OnProgress for a cancellable kind cancels at once and skips CBProgress.
    // A false answer for any other kind falls through.
    if (!FOnProgress(nullptr, AKind, AData, AMsg) && IsCancellableProgressKind(AKind)) {
      CancelOperation();
      return false;
    }
  }
  if (FCBProgress) {
    // CBProgress's answer is returned even for kinds that cannot cancel.
    const bool answer = FCBProgress->ShowProgress(AKind, AData, AMsg);
    if (!answer && IsCancellableProgressKind(AKind)) CancelOperation();
    return answer;
  }
  return true;
}

void THDBCompressor::RegisterCompressor(THDBCompressorClass AClass) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // ClassOf<T> answers one pointer per T, so registering T twice keeps a single entry.
  if (std::find(registry.classes.begin(), registry.classes.end(), AClass) == registry.classes.end())
    registry.classes.push_back(AClass);
}

void THDBCompressor::UnregisterCompressor(THDBCompressorClass AClass) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::erase(registry.classes, AClass);
}

std::vector<THDBCompressorClass> THDBCompressor::RegisteredCompressors() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.classes;
}

THDBCompressorClass THDBCompressor::GetCompressorClassForArchiveExt(const std::string& AExt, bool ARaiseError) {
  THDBCompressorClass found = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (THDBCompressorClass c : registry.classes) {
      // The first match in registration order wins.
      if (SameText(c->GetArchiveExt(), AExt)) {
        found = c;
        break;
      }
    }
  }
  // The lock is released before this throw, and it raises Exception, not EHFBDBCompressError.
  if (!found && ARaiseError) throw Exception(Format("Pro archiv \"%s\" není registrován žádný kompresor", AExt));
  return found;
}

THDBCompressor* THDBCompressor::CreateCompressorForExt(const std::string& AExt, bool AUseRefCount) {
  // The lookup raises for an unknown extension, so Create is never reached through a null class.
  return GetCompressorClassForArchiveExt(AExt, true)->Create(AUseRefCount);
}

bool THDBCompressor::IsFileNameMatch(const std::string& AFileName, const std::string& AMask, bool ACaseSensitive) {
  if (AMask.empty() || AMask == "*" || AMask == "*.*") return true;
  std::u16string name = Utf8ToUtf16(AFileName);
  std::u16string mask = Utf8ToUtf16(AMask);
  // A name without a dot, such as "readme", becomes "readme." so that the mask "*." matches it.
  if (name.find(u'.') == std::u16string::npos) name += u'.';
  if (!ACaseSensitive) {
    for (char16_t& c : name) c = UpperChar(c);
    for (char16_t& c : mask) c = UpperChar(c);
  }
  return WildcardMatch(name, mask);
}

bool THDBCompressor::IsFileNameMatch(const std::string& AFileName, const TStrings& AMasks, bool ACaseSensitive) {
  for (const std::string& mask : AMasks)
    if (IsFileNameMatch(AFileName, mask, ACaseSensitive)) return true;
  return false;
}

uint64_t PhysicalMemoryMiB() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // With 4,194,304 pages of 4096 bytes the total is 16 GiB, and the shift by 20 gives 16384. A
  // failed sysconf gives 0.
  return (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20;
}
