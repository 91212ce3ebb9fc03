/*
 * Turns a file path into the name an archive stores, and an entry name read from an archive into a
 * path under the destination folder, raising EHFBDBCompressError for names it refuses. Storing
 * refuses control characters, converts the name to UTF-8 text (or keeps its bytes where the format
 * allows) and limits its length. EntryDestinationPath normalises separators and refuses absolute,
 * drive-letter, "..", staging-folder and empty names. It then spells the name for the locale and
 * checks each part's length and that no folder already on disk is a symbolic link. The Refuse
 * functions only format a message and throw.
 */
#include "compression/archive_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "compression/compressor.h"
#include "platform/base/format.h"
#include "platform/base/locale_names.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/utf8_validity.h"

namespace {

// Refuses a path under destDir whose existing folders (every part of `relative` but the last)
// include a symbolic link: what is written there would land wherever the link points.
void RefuseLinkedFolders(const std::string& destDir, const std::string& relative, const std::string& entryName,
                         const std::string& archiveName) {
  // Checks the prefix up to each '/' in relative. For "a/b/c" it checks destDir/a and destDir/a/b,
  // never c itself.
  for (size_t end = relative.find('/'); end != std::string::npos; end = relative.find('/', end + 1)) {
    const std::string folder = ExcludeTrailingPathDelimiter(destDir) + '/' + relative.substr(0, end);
    struct stat st {};
    // lstat, not stat, so a link is seen as itself rather than as what it points to.
    if (::lstat(folder.c_str(), &st) != 0) return;  // made by the extraction, as a folder
    if (S_ISLNK(st.st_mode)) RefuseLinkedFolder(entryName, folder, archiveName);
  }
}

// Refuses a file name (parts split by '/') with a part longer than the system takes, naming the
// part as `shownName`, the same name before it was spelt in the locale, spells it.
void RefuseLongParts(const std::string& fileName, const std::string& shownName) {
  // Walks both names part by part in step. start <= size lets the part after a final '/' be
  // visited, and start = size + 1 ends the loop.
  for (size_t start = 0, shownStart = 0; start <= fileName.size();) {
    const size_t end = std::min(fileName.find('/', start), fileName.size());
    const size_t shownEnd = std::min(shownName.find('/', shownStart), shownName.size());
    // Length is measured in fileName, the spelling the file system gets; the message shows the
    // matching part of shownName.
    if (end - start > kMaxEntryNamePartLength)
      RefuseLongFileName(shownName.substr(shownStart, shownEnd - shownStart), end - start, kMaxEntryNamePartLength);
    start = end + 1;
    shownStart = shownEnd + 1;
  }
}

bool HasControlCharacter(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

std::string StoredName(std::optional<std::string> text, const std::string& name, const std::string& shownAs,
                       bool keepBytes) {
  const std::string shown = EscapeForMessage(shownAs);
  // An empty optional means the name is not text; only a format with byte names may keep it then.
  if (!text && !keepBytes)
    throw EHFBDBCompressError(Format(
        "Jméno souboru \"%s\" nelze uložit do archivu: není to text v kódování UTF-8 ani v kódování prostředí", shown));
  // Takes the converted text when there is one, otherwise the raw bytes of name.
  std::string stored = text ? std::move(*text) : name;
  // The limit applies to the stored form, whose length may differ from name's after conversion.
  if (stored.size() > kMaxEntryNameLength) RefuseLongFileName(shownAs, stored.size());
  return stored;
}

}  // namespace

void RefuseEntryName(const std::string& entryName, const std::string& archiveName) {
  throw EHFBDBCompressError(
      Format("Archiv \"%s\" obsahuje nepřípustné jméno souboru \"%s\"", archiveName, EscapeForMessage(entryName)));
}

void RefuseLinkedFolder(const std::string& entryName, const std::string& link, const std::string& archiveName) {
  throw EHFBDBCompressError(Format("Archiv \"%s\": soubor \"%s\" by byl zapsán přes symbolický odkaz \"%s\"",
                                   archiveName, EscapeForMessage(entryName), EscapeForMessage(link)));
}

void RefuseLongFileName(const std::string& file, size_t bytes, size_t maxBytes) {
  throw EHFBDBCompressError(Format("Příliš dlouhé jméno souboru \"%s\" (%d bajtů, nejvýše %d)", EscapeForMessage(file),
                                   static_cast<int64_t>(bytes), static_cast<int64_t>(maxBytes)));
}

std::string StoredFileEntryName(const std::string& name, const std::string& file, bool keepBytes) {
  // Extraction refuses such a name, so an archive holding one could not be read back.
  if (HasControlCharacter(name))
    throw EHFBDBCompressError(
        Format("Jméno souboru \"%s\" nelze uložit do archivu: obsahuje řídicí znak", EscapeForMessage(file.empty() ? name : file)));
  return StoredName(FileNameAsUtf8(name), name, file, keepBytes);
}

std::string StoredStreamEntryName(const std::string& name, bool keepBytes) {
  return StoredName(NameAsUtf8(name), name, name, keepBytes);
}

std::string StreamArchiveName(const TStream& stream) {
  const std::string name = stream.FileName();
  // A stream without a file name is shown as "stream".
  return name.empty() ? "stream" : name;
}

// A name with no UTF-8 form is looked up by its raw bytes.
std::string EntryLookupName(const std::string& name) { return NameAsUtf8(name).value_or(name); }

std::string RelativeEntryName(const std::string& file, const std::string& baseDir) {
  const std::vector<std::string> target = AbsolutePathParts(file);
  const std::vector<std::string> base = AbsolutePathParts(baseDir);
  size_t common = 0;
  while (common < target.size() && common < base.size() && target[common] == base[common]) ++common;
  std::string result;
  // One "../" for each base part beyond the shared ones.
  for (size_t i = common; i < base.size(); ++i) result += "../";
  for (size_t i = common; i < target.size(); ++i) {
    result += target[i];
    if (i + 1 < target.size()) result += '/';
  }
  return result;
}

std::string EntryDestinationPath(const std::string& destDir, const std::string& entryName,
                                 const std::string& archiveName) {
  // The length is checked on the raw entry name, before any conversion.
  if (entryName.size() > kMaxEntryNameLength) RefuseLongFileName(entryName, entryName.size());
  std::string name = entryName;
  for (char& c : name) {
    // Backslashes become '/' before the other checks, so "..\x" is caught as a ".." part.
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20) RefuseEntryName(entryName, archiveName);
  }
  // A leading '/' is an absolute name; a trailing '/' names a folder, not a file.
  if (name.empty() || name[0] == '/' || name.back() == '/') RefuseEntryName(entryName, archiveName);
  // A ':' as second byte, as in "C:x", is taken as a drive letter and refused.
  if (name.size() >= 2 && name[1] == ':') RefuseEntryName(entryName, archiveName);
  size_t start = 0;
  bool anyPart = false;
  // Empty and "." parts, as in "a//b" or "./a", pass but do not count as naming something.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // A staging folder is the writers' own: an entry there would be swept as a temporary or block
    // every later writer of the folder.
    if (part == ".." || IsStagingFolderName(part)) RefuseEntryName(entryName, archiveName);
    if (!part.empty() && part != ".") anyPart = true;
    start = end + 1;
  }
  // A name made only of "." and empty parts, such as "./.", names no file.
  if (!anyPart) RefuseEntryName(entryName, archiveName);
  // Valid UTF-8 is converted to the locale's spelling, which may fail; a name that is not UTF-8
  // keeps its bytes.
  const std::optional<std::string> fileName = IsValidUtf8(name) ? FileNameFromUtf8(name) : name;
  if (!fileName)
    throw EHFBDBCompressError(
        Format("Archiv \"%s\" obsahuje jméno souboru \"%s\", které nelze zapsat v kódování prostředí", archiveName,
               entryName));
  RefuseLongParts(*fileName, name);
  // Runs on the final spelling, since that is the path that reaches the disk.
  RefuseLinkedFolders(destDir, *fileName, entryName, archiveName);
  return IncludeTrailingPathDelimiter(destDir) + *fileName;
}

void ForceDirectories(const std::string& dir) {
  if (dir.empty()) return;
  struct stat st {};
  // An existing path is done if it is a folder, and raises ENOTDIR otherwise.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    RaiseLastOSError(ENOTDIR, dir);
  }
  const std::string parent = ExtractFileDir(ExcludeTrailingPathDelimiter(dir));
  // Parents are made first, recursively. parent != dir stops at a root whose parent is itself.
  if (!parent.empty() && parent != dir) ForceDirectories(parent);
  // EEXIST is ignored, so a folder that appears between the stat and the mkdir is not a failure.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) RaiseLastOSError(errno, dir);
}
