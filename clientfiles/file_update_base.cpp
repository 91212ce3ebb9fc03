/*
 * Implements the database-free half of the client-file store. It builds the SQL texts from the
 * configured table and column names, maps stored Windows-form names to local paths, walks folders
 * to feed the virtual DoSaveFileToDB, relays progress and writes the files kept until disconnect.
 * The save entry points check the database and add the compress flag when CompressFiles is set.
 * They commit only when the subclass reports a transaction. Reports from compressors and blob
 * transfers reach ShowProgress, which reuses the operation type the last delivered DoProgress
 * stored in FCurrentOperation.
 */
#include "clientfiles/file_update_base.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "clientfiles/replacement_file.h"
#include "clientfiles/stored_name.h"
#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/locale_names.h"
#include "platform/base/paths.h"
#include "platform/base/utf8_validity.h"

namespace {

// A name is plain when it starts with an ASCII letter and holds only ASCII letters, digits, '_'
// and '$'; an empty name is not plain, so it gets quoted.
bool IsPlainIdentifier(const std::string& name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
  return true;
}

// Plain names pass unchanged; any other is wrapped in double quotes with each inner quote doubled,
// so JMENO"X becomes "JMENO""X" and klient soubory becomes "klient soubory".
std::string SqlIdentifier(const std::string& name) {
  if (IsPlainIdentifier(name)) return name;
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// A listed entry: its bare name and whether lstat saw a folder.
struct DirEntry {
  std::string name;
  bool directory;
};

// The entries of a folder in the order the file system lists them, without "." and "..".
// Only real folders count as folders: a link to a folder is not descended into.
std::vector<DirEntry> ListDirectory(const std::string& dir) {
  std::vector<DirEntry> entries;
  DIR* handle = opendir(dir.c_str());
  // A folder that cannot be opened raises the OS error naming it, before any file of that folder
  // is handed to DoSaveFileToDB.
  if (!handle) RaiseLastOSError(errno, dir);
  while (dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that cannot be examined between readdir and lstat is left out instead of raising.
    if (lstat((IncludeTrailingPathDelimiter(dir) + name).c_str(), &st) != 0) continue;
    entries.push_back({name, S_ISDIR(st.st_mode)});
  }
  closedir(handle);
  return entries;
}

}  // namespace

// Always answers HOSWIN32, so GetSelectSQL with platform filters on bit 2 unless CurrentPlatform
// is replaced.
THOSPlatform GetCurrentPlatform() { return THOSPlatform::HOSWIN32; }

std::string SystemDirectorySetting() {
  // An unset variable gives an empty folder, which DoDecodeFileName treats as having no <sys>
  // folder.
  const char* value = std::getenv("VARNEX_SYSTEM_DIR");
  return value ? value : "";
}

// Errors from creating are ignored; the answer rests only on whether a folder stands at the path
// afterwards, so a path below a regular file answers false.
bool ForceFileDir(const std::string& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  return std::filesystem::is_directory(directory, error);
}

std::string IncludeTrailingStoredDelimiter(const std::string& storedDir) {
  // Both delimiters count as present because stored names may use either; otherwise a backslash is
  // appended, so <app>\bin becomes <app>\bin\.
  if (!storedDir.empty() && (storedDir.back() == '\\' || storedDir.back() == '/')) return storedDir;
  return storedDir + "\\";
}

std::string StoredFileName(const std::string& storedName) {
  // For example, <app>\bin\varnex.exe gives varnex.exe; a name with no delimiter is returned
  // whole.
  size_t delimiter = storedName.find_last_of("\\/");
  return delimiter == std::string::npos ? storedName : storedName.substr(delimiter + 1);
}

// .7z is the default, so GetCompressor picks that compressor until SetCompressExt changes it.
THVDBFileUpdateBase::THVDBFileUpdateBase() { SetCompressExt(".7z"); }

THVDBFileUpdateBase::~THVDBFileUpdateBase() { ClearAfterDisconnectFiles(); }

void THVDBFileUpdateBase::SetCompressExt(const std::string& AValue) {
  if (AValue != FCompressExt) FCompressExt = AValue;
  // A non-blank extension without a leading dot gets one (fxc becomes .fxc); an empty or blank
  // value is kept as it is.
  if (!Trim(FCompressExt).empty() && FCompressExt[0] != '.') FCompressExt = "." + FCompressExt;
}

void THVDBFileUpdateBase::SetRestartFilesDir(const std::string& AValue) {
  // The trailing delimiter is dropped first, so p/x/ and p/x compare equal.
  std::string value = ExcludeTrailingPathDelimiter(AValue);
  // The comparison ignores letter case, so the same folder in other case returns before
  // ForceFileDir and creates nothing.
  if (SameText(value, FRestartFilesDir)) return;
  // On failure the folder set before stays in place.
  if (!ForceFileDir(value)) RaiseErrorFmt("Adresář \"%s\" neexistuje ani nejde vytvořit", value);
  FRestartFilesDir = value;
}

std::string THVDBFileUpdateBase::FormatSQL(const std::string& ATemplate, bool AWithPlatform) const {
  const std::string table = SqlIdentifier(TableName), name = SqlIdentifier(FileNameFieldName),
                    hash = SqlIdentifier(HashFieldName), file = SqlIdentifier(FileFieldName),
                    flags = SqlIdentifier(FlagsFieldName);
  // PlatformFieldName is read only when the platform is asked for, so it may stay empty for tables
  // without that column.
  if (AWithPlatform) return Format(ATemplate, table, name, hash, file, flags, SqlIdentifier(PlatformFieldName));
  return Format(ATemplate, table, name, hash, file, flags);
}

std::string THVDBFileUpdateBase::GetInsertSQL(bool AWithPlatform) {
  return AWithPlatform
             ? FormatSQL("insert into %0:s(%1:s, %2:s, %3:s, %4:s, %5:s) values(?,?,?,?,?)", true)
             : FormatSQL("insert into %0:s(%1:s, %2:s, %3:s, %4:s) values(?,?,?,?)", false);
}

// The platform form matches on name and platform, so those markers appear twice: ExecSaveStatement
// binds seven values for it and five for the form without platform.
std::string THVDBFileUpdateBase::GetUpdateSQL(bool AWithPlatform) {
  return AWithPlatform ? FormatSQL(
                             "update %0:s set %1:s = ?, %2:s = ?, %3:s = ?, %4:s = ?, %5:s = ? where %1:s = ? and "
                             "%5:s = ?",
                             true)
                       : FormatSQL("update %0:s set %1:s = ?, %2:s = ?, %3:s = ?, %4:s = ? where %1:s = ?", false);
}

// DoSaveFileToDB uses this only when OdsAtLeast11_1 answers true; matching picks the row by name,
// and also by platform in the platform form.
std::string THVDBFileUpdateBase::GetUpdateOrInsertSQL(bool AWithPlatform) {
  return AWithPlatform ? FormatSQL(
                             "update or insert into %0:s(%1:s, %2:s, %3:s, %4:s, %5:s) values(?,?,?,?,?) "
                             "matching(%1:s,%5:s)",
                             true)
                       : FormatSQL("update or insert into %0:s(%1:s, %2:s, %3:s, %4:s) values(?,?,?,?) matching(%1:s)",
                                   false);
}

std::string THVDBFileUpdateBase::GetSelectSQL(bool AUsePlatform) {
  std::string sql = AUsePlatform ? FormatSQL("select %1:s, %2:s, %3:s, %4:s, %5:s from %0:s", true)
                                 : FormatSQL("select %1:s, %2:s, %3:s, %4:s from %0:s", false);
  // The platform column is a bit set: 32-bit and WOW64 workstations share bit 2, 64-bit ones use
  // bit 4; any other platform throws a plain Exception without the component name.
  if (AUsePlatform) {
    int bit;
    switch (CurrentPlatform()) {
      case THOSPlatform::HOSWIN32:
      case THOSPlatform::HOSWOW64:
        bit = 2;
        break;
      case THOSPlatform::HOSWIN64:
        bit = 4;
        break;
      default:
        throw Exception("Neznámý kód platformy");
    }
    sql += Format(" where (bin_and(%s,%d) <> 0) ", SqlIdentifier(PlatformFieldName), bit);
  }
  // A blank SQLWhere adds nothing; otherwise it joins with " and " when the text already contains
  // "where" in any letter case, or opens the clause, and is appended untrimmed.
  if (!Trim(SQLWhere).empty()) sql += (LowerCase(sql).find("where") != std::string::npos ? " and " : " where ") + SQLWhere;
  return sql;
}

std::string THVDBFileUpdateBase::DoDecodeFileName(const std::string& szFilename) {
  std::optional<TStoredNameParts> parts = SplitStoredName(szFilename);
  // A name SplitStoredName cannot split raises naming the whole stored name.
  if (!parts) RaiseErrorFmt("Chybná název souboru:\r\n%s", EscapeForMessage(szFilename));
  std::string dir;
  if (parts->tagged) {
    // Only the tags app and sys are known; sys with an empty SystemDir, and any other tag, raise
    // the special-directory error naming the tag.
    if (parts->tag == "app") {
      dir = AppDir;
    } else if (parts->tag == "sys") {
      dir = SystemDir;
      if (dir.empty()) RaiseErrorFmt("Chybný speciální adresář:\r\n%s", EscapeForMessage(parts->tag));
    } else {
      RaiseErrorFmt("Chybný speciální adresář:\r\n%s", EscapeForMessage(parts->tag));
    }
  } else {
    // Untagged names also resolve under AppDir.
    dir = AppDir;
  }
  // An empty folder raises here instead of letting the name resolve from the file-system root.
  if (dir.empty()) RaiseError("Adresář aplikace (AppDir) není nastaven");
  // After a tag the remainder must begin with a delimiter: "<app>x" would name a sibling of
  // the folder.
  const bool startsWithDelimiter =
      !parts->remainder.empty() && (parts->remainder[0] == '\\' || parts->remainder[0] == '/');
  // An empty answer from ConfineRelativeName, or a tagged remainder without its leading delimiter,
  // raises naming the stored name.
  std::optional<std::string> relative = ConfineRelativeName(parts->remainder, parts->tagged);
  if (!relative || (parts->tagged && !startsWithDelimiter))
    RaiseErrorFmt("Chybná název souboru:\r\n%s", EscapeForMessage(szFilename));
  const std::optional<std::string> fileName = FileNameFromUtf8(*relative);
  if (!fileName)
    RaiseErrorFmt("Jméno souboru \"%s\" nelze zapsat v kódování prostředí", EscapeForMessage(szFilename));
  // The folder's trailing delimiter is dropped before one is added: <app>\bin\varnex.exe with
  // AppDir /opt/app/ gives /opt/app/bin/varnex.exe.
  return ExcludeTrailingPathDelimiter(dir) + kPathDelimiter + *fileName;
}

bool THVDBFileUpdateBase::IsFileInUse(const std::string& AFilename) {
  struct stat st {};
  // A file that cannot be examined counts as not in use, so a missing target is free to write.
  if (stat(AFilename.c_str(), &st) != 0) return false;
  int fd = open(AFilename.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // A file that exists but cannot be opened for reading and writing counts as in use.
  if (fd < 0) return true;
  // The non-blocking exclusive flock fails while another descriptor holds a lock; the lock taken
  // here is released by close.
  bool inUse = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return inUse;
}

bool THVDBFileUpdateBase::DoProgress(const std::string& AMsg, int32_t AProgressType, int32_t AProgress) {
  // While recording, each report is appended and answers true, without reaching OnProgress or
  // FCurrentOperation.
  if (FProgressLog) {
    TProgressEntry entry;
    entry.Type = AProgressType;
    entry.Progress = AProgress;
    entry.Msg = AMsg;
    FProgressLog->push_back(std::move(entry));
    return true;
  }
  // Stored before the handler check, so listener reports arriving through ShowProgress carry this
  // operation.
  FCurrentOperation = AProgressType;
  // Without a handler the answer is !IsAborted(), which is true in the base.
  if (!OnProgress) return !IsAborted();
  // A 100 report goes out as 98, 99 and then 100; only the answer to the last call is returned.
  if (AProgress == 100) {
    OnProgress(this, AMsg, AProgressType, 98);
    OnProgress(this, AMsg, AProgressType, 99);
  }
  return OnProgress(this, AMsg, AProgressType, AProgress);
}

namespace {

// Turns listener data into a progress value: bool gives 1 or 0, int64 is narrowed by cast, text
// goes through StrToInt, and any other kind gives 0.
int32_t VariantToInt32(const THDBVariant& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const int32_t* i = std::get_if<int32_t>(&value)) return *i;
  if (const int64_t* i = std::get_if<int64_t>(&value)) return static_cast<int32_t>(*i);
  if (const std::string* s = std::get_if<std::string>(&value)) return StrToInt(*s);
  return 0;
}

}  // namespace

// The kind is ignored: each listener report goes out under FCurrentOperation, with its data as the
// progress value.
bool THVDBFileUpdateBase::ShowProgress(THDBProgressKind, const THDBVariant& AData, const std::string& AMsg) {
  return DoProgress(AMsg, FCurrentOperation, VariantToInt32(AData));
}

void THVDBFileUpdateBase::RaiseError(const std::string& AMsg) const {
  // For example, Name HVIBDACFileUpdate1 and message x give HVIBDACFileUpdate1:, CRLF, x.
  throw Exception(Format("%s:\r\n%s", Name, AMsg));
}

TSha512Digest THVDBFileUpdateBase::CalcStreamHash(TStream& AStream) {
  // Rewinds first because the caller may have read the stream already: ExecSaveStatement hashes
  // the file after SaveStreamToBlob has read it.
  AStream.SetPosition(0);
  TSha512 sha;
  std::vector<char> buffer(1 << 20);
  while (size_t got = AStream.Read(buffer.data(), buffer.size())) sha.Update(buffer.data(), got);
  // Rewinds again after reading 1 MiB blocks until Read answers 0.
  AStream.SetPosition(0);
  return sha.Final();
}

IHDBCompressorPtr THVDBFileUpdateBase::GetCompressor() {
  // CompressFiles alone decides: with it false the caller gets an empty pointer even when it asked
  // for compression.
  if (!CompressFiles) return {};
  IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(FCompressExt, true));
  // The compressor reports its progress back through ShowProgress.
  compressor->SetCBProgress(this);
  return compressor;
}

void THVDBFileUpdateBase::ClearAfterDisconnectFiles() { FAfterDisconnectFiles.clear(); }

int32_t THVDBFileUpdateBase::CheckAndUpdateFilesFromDB(const std::string&, bool) {
  CheckDatabase();
  ClearAfterDisconnectFiles();
  return 0;
}

void THVDBFileUpdateBase::SaveFileToDB(const std::string& FileName, const std::string& FileNameInDB,
                                       TFileUpdateFlags aFlags, THOSPlatforms APlatforms) {
  CheckDatabase();
  // Whatever flags the caller passed, those handed on include fufFlexCompress when CompressFiles
  // is set.
  if (CompressFiles) aFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveFileToDB(FileName, FileNameInDB, aFlags, APlatforms);
  // Commits only when the subclass reports a transaction.
  if (HasTransaction()) CommitTransaction();
}

void THVDBFileUpdateBase::SaveFileToDB(const std::string& FileName, TFileUpdateFlags aFlags,
                                       THOSPlatforms APlatforms) {
  // The stored name is the local file name as given.
  SaveFileToDB(FileName, FileName, aFlags, APlatforms);
}

void THVDBFileUpdateBase::SaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir,
                                      TFileUpdateFlags AFlags, const std::string& AFileExt, THOSPlatforms APlatforms) {
  CheckDatabase();
  // An extension becomes a mask (.dll gives *.dll); an empty one gives an empty mask, which
  // DoSaveDirToDB2 widens to *.
  const std::string mask = AFileExt.empty() ? std::string() : "*" + AFileExt;
  if (CompressFiles) AFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveDirToDB2(ASrcDir, ADBDestDir, mask, AFlags, true, APlatforms);
  if (HasTransaction()) CommitTransaction();
}

void THVDBFileUpdateBase::SaveDirToDB2(const std::string& ASrcDir, const std::string& ADBDestDir,
                                       const std::string& AFileMask, TFileUpdateFlags AFlags, bool ARecurseDirs,
                                       THOSPlatforms APlatforms) {
  CheckDatabase();
  if (CompressFiles) AFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveDirToDB2(ASrcDir, ADBDestDir, AFileMask, AFlags, ARecurseDirs, APlatforms);
  if (HasTransaction()) CommitTransaction();
}

void THVDBFileUpdateBase::DoSaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir,
                                        TFileUpdateFlags AFlags, const std::string& AFileExt,
                                        THOSPlatforms APlatforms) {
  CheckDatabase();
  const std::string src = IncludeTrailingPathDelimiter(ASrcDir);
  const std::string dest = IncludeTrailingStoredDelimiter(ADBDestDir);
  for (const DirEntry& entry : ListDirectory(src)) {
    if (entry.directory) {
      // Subfolders go through the base SaveDirToDB, called by name, so each one turns the
      // extension into a mask, walks recursively and commits when a transaction exists before this
      // walk continues.
      THVDBFileUpdateBase::SaveDirToDB(src + entry.name + kPathDelimiter, dest + StoredNamePart(src, entry.name) + "\\",
                                       AFlags, AFileExt, APlatforms);
      continue;
    }
    // The extension is compared ignoring case; an empty AFileExt takes every file.
    if (!AFileExt.empty() && !SameText(ExtractFileExt(entry.name), AFileExt)) continue;
    DoSaveFileToDB(src + entry.name, dest + StoredNamePart(src, entry.name), AFlags, APlatforms);
  }
}

void THVDBFileUpdateBase::DoSaveDirToDB2(const std::string& ASrcDir, const std::string& ADBDestDir,
                                         const std::string& AFileMask, TFileUpdateFlags AFlags, bool ARecurseDirs,
                                         THOSPlatforms APlatforms) {
  CheckDatabase();
  const std::string src = IncludeTrailingPathDelimiter(ASrcDir);
  const std::string dest = IncludeTrailingStoredDelimiter(ADBDestDir);
  // An empty mask matches every name.
  const std::string mask = AFileMask.empty() ? "*" : AFileMask;
  // The folder is listed once and walked twice: every matching file of the folder is saved before
  // any subfolder is entered.
  const std::vector<DirEntry> entries = ListDirectory(src);
  for (const DirEntry& entry : entries)
    if (!entry.directory && THDBCompressor::IsFileNameMatch(entry.name, mask, false))
      DoSaveFileToDB(src + entry.name, dest + StoredNamePart(src, entry.name), AFlags, APlatforms);
  if (!ARecurseDirs) return;
  for (const DirEntry& entry : entries)
    if (entry.directory)
      DoSaveDirToDB2(src + entry.name + kPathDelimiter, dest + StoredNamePart(src, entry.name) + "\\", mask, AFlags,
                     true, APlatforms);
}

std::string THVDBFileUpdateBase::StoredNamePart(const std::string& folder, const std::string& name) const {
  // The folder serves only the error message.
  const std::optional<std::string> text = FileNameAsUtf8(name);
  if (!text)
    RaiseErrorFmt("Jméno souboru \"%s\" není text v kódování UTF-8 ani v kódování prostředí",
                  EscapeForMessage(folder + name));
  return *text;
}

std::string THVDBFileUpdateBase::RestartBatFileName() const {
  return IncludeTrailingPathDelimiter(FRestartFilesDir) + "copy.bat";
}

void THVDBFileUpdateBase::RaiseReplaceError(const std::string& APath, int AErrorCode) {
  // The base raises the OS error for the path; a subclass can report it another way.
  RaiseLastOSError(AErrorCode, APath);
}

int32_t THVDBFileUpdateBase::UpdateAfterDisconnectFiles() {
  int32_t count = 0;
  // Walks the list from its end, so when one path is kept twice the earlier row's content is
  // written last and stays.
  for (auto entry = FAfterDisconnectFiles.rbegin(); entry != FAfterDisconnectFiles.rend(); ++entry) {
    const std::string& path = entry->first;
    std::unique_ptr<TReplacementFile> file;
    try {
      // A failure to set up the replacement goes through RaiseReplaceError with its OS code.
      file = std::make_unique<TReplacementFile>(path);
    } catch (const EOSError& e) {
      RaiseReplaceError(path, e.ErrorCode());
    }
    const std::string& bytes = entry->second->Bytes();
    constexpr size_t kBlock = 1 << 20;
    // Written in 1 MiB blocks; empty content writes nothing, and Commit still puts an empty file
    // in place.
    for (size_t offset = 0; offset < bytes.size(); offset += kBlock)
      file->Write(bytes.data() + offset, std::min(kBlock, bytes.size() - offset));
    try {
      // A failure to put the new file in place also goes through RaiseReplaceError.
      file->Commit();
    } catch (const EOSError& e) {
      RaiseReplaceError(path, e.ErrorCode());
    }
    // Each entry counts, a path kept twice included.
    ++count;
  }
  // Reached only after every entry is written; a raise leaves the list as it was.
  ClearAfterDisconnectFiles();
  return count;
}
