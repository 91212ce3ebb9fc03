#pragma once
// THVDBFileUpdateBase: the client-file store without its database binding. It keeps program files
// of the workstations in one table (stored name, SHA-512 digest of the plain content, content
// compressed or not, flags and, where the table has one, a platform set) and brings the
// workstation's files up to date from it. The table and column names are properties, so the SQL
// texts are formed from them. THVIBDACFileUpdate (file_update_fb.h) binds it to a connection.
//
// The component is its compressors' and blob transfers' progress listener (IHDBProgress) without
// reference counting: its owner decides how long it lives.
//
// Stored names keep their Windows form in the database ("<app>\bin\varnex.exe"). Their local
// path is confined to the folder their tag names: "<app>" is AppDir, "<sys>" the system folder
// setting (SystemDirectorySetting), and an untagged name is relative to AppDir. A name that could
// leave its folder raises "Chybná název souboru".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clientfiles/file_update_types.h"
#include "clientfiles/progress_log.h"
#include "compression/compressor.h"
#include "platform/base/format.h"
#include "platform/base/progress.h"
#include "platform/base/streams.h"
#include "platform/crypto/sha512_digest.h"

// The folder that the tag "<sys>" stands for: the setting VARNEX_SYSTEM_DIR, empty by default
// (a stored name with that tag then raises the special-directory error).
std::string SystemDirectorySetting();

// True when the folder exists or could be created with all its missing parents.
bool ForceFileDir(const std::string& directory);

class THVDBFileUpdateBase : public IHDBProgress {
 public:
  THVDBFileUpdateBase();
  ~THVDBFileUpdateBase() override;
  THVDBFileUpdateBase(const THVDBFileUpdateBase&) = delete;
  THVDBFileUpdateBase& operator=(const THVDBFileUpdateBase&) = delete;

  // The component's name; every component error begins with it, a colon and a line break.
  std::string Name;

  // Properties.
  std::string AppDir;
  const std::string& CompressExt() const { return FCompressExt; }
  void SetCompressExt(const std::string& AValue);
  bool CompressFiles = false;
  std::string TableName;
  std::string FileNameFieldName;
  std::string HashFieldName;
  std::string FileFieldName;
  std::string FlagsFieldName;
  std::string PlatformFieldName;
  int32_t HashSize() const { return static_cast<int32_t>(kSha512Size); }
  const std::string& RestartFilesDir() const { return FRestartFilesDir; }
  // Drops a trailing delimiter; creates the folder; raises when it cannot be created.
  void SetRestartFilesDir(const std::string& AValue);
  std::string SQLWhere;
  // The folder "<sys>" stands for; starts as SystemDirectorySetting().
  std::string SystemDir = SystemDirectorySetting();
  THVProgressEvent OnProgress;
  THVDBFUBeforeSaveFileToDB OnBeforeSaveFileToDB;
  THVDBFUBeforeLoadFileFromDB OnBeforeLoadFileFromDB;
  THVDBFUEntryPassedOver OnEntryPassedOver;
  // The platform the select with platform filters for; GetCurrentPlatform unless a test sets
  // another.
  std::function<THOSPlatform()> CurrentPlatform = GetCurrentPlatform;

  // IInterface without reference counting.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  // IHDBProgress.
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override;

  // Virtual operations.
  virtual void PrepareTransaction() = 0;
  virtual std::string GetInsertSQL(bool AWithPlatform);
  virtual std::string GetUpdateSQL(bool AWithPlatform);
  virtual std::string GetUpdateOrInsertSQL(bool AWithPlatform);
  virtual void CheckDatabase() = 0;
  virtual void CommitTransaction() = 0;
  virtual void DoSaveFileToDB(const std::string& FileName, const std::string& FileNameInDB, TFileUpdateFlags AFlags,
                              THOSPlatforms APlatforms) = 0;
  virtual bool HasTransaction() = 0;
  // The base: CheckDatabase, empties the after-disconnect list, answers 0.
  virtual int32_t CheckAndUpdateFilesFromDB(const std::string& RootDir, bool AUsePlatform);

  // Saving (the base versions; THVIBDACFileUpdate has its own).
  void SaveFileToDB(const std::string& FileName, const std::string& FileNameInDB, TFileUpdateFlags aFlags,
                    THOSPlatforms APlatforms);
  void SaveFileToDB(const std::string& FileName, TFileUpdateFlags aFlags, THOSPlatforms APlatforms);
  void SaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir, TFileUpdateFlags AFlags,
                   const std::string& AFileExt, THOSPlatforms APlatforms);
  void SaveDirToDB2(const std::string& ASrcDir, const std::string& ADBDestDir, const std::string& AFileMask,
                    TFileUpdateFlags AFlags, bool ARecurseDirs, THOSPlatforms APlatforms);

  // RestartFilesDir, a delimiter and "copy.bat".
  std::string RestartBatFileName() const;
  // Writes the kept files, last kept first, each through a temporary file renamed over the old
  // one, then empties the list; answers how many were written.
  int32_t UpdateAfterDisconnectFiles();

  // The local path of a stored name (see the header comment), its text spelt as a file name of
  // the locale (FileNameFromUtf8, as archive extraction spells entry names); a name the locale's
  // charset cannot spell raises naming the stored name.
  std::string DoDecodeFileName(const std::string& szFilename);
  // True when the file exists and cannot be opened for reading and writing with an exclusive lock.
  static bool IsFileInUse(const std::string& AFilename);

  // The kept files: local path and new content, in the order the rows were read.
  const std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>>& AfterDisconnectFiles() const {
    return FAfterDisconnectFiles;
  }
  int32_t CurrentOperation() const { return FCurrentOperation; }

 protected:
  // The template with %0 TableName, %1 name, %2 digest, %3 blob, %4 flags and, with platform,
  // %5 the platform column. Names that are not plain identifiers are quoted.
  std::string FormatSQL(const std::string& ATemplate, bool AWithPlatform) const;
  std::string GetSelectSQL(bool AUsePlatform);
  // The stored form of the name of a file or folder found in `folder`: its text (FileNameAsUtf8),
  // so that the update writes it back under the same bytes; a name that is no text raises.
  std::string StoredNamePart(const std::string& folder, const std::string& name) const;
  bool DoProgress(const std::string& AMsg, int32_t AProgressType, int32_t AProgress);
  [[noreturn]] void RaiseError(const std::string& AMsg) const;
  template <typename... Args>
  [[noreturn]] void RaiseErrorFmt(const std::string& AMsg, const Args&... AArgs) const {
    RaiseError(Format(AMsg, AArgs...));
  }
  // The file to save, opened for reading without waiting (a FIFO never blocks the save): what is
  // not a regular file raises "Nelze uložit ...", naming what it is; a file that cannot be
  // opened raises the system error naming it.
  std::unique_ptr<TFileStream> OpenFileToSave(const std::string& FileName) const;
  // The digest of the whole stream; the stream is left at its start.
  TSha512Digest CalcStreamHash(TStream& AStream);
  // The compressor of CompressExt with this component as its listener, or none when
  // CompressFiles is false.
  IHDBCompressorPtr GetCompressor();
  void ClearAfterDisconnectFiles();
  // Raised when a kept file cannot replace the file at its path; the base raises the OS error.
  virtual void RaiseReplaceError(const std::string& APath, int AErrorCode);

  // The folder saves. A link to a folder is saved as the folder it shows, and one that leads to a
  // folder the save is already in (or a chain of links that never ends) raises "Odkaz ... vede
  // do smyčky" naming the link; FIFOs, sockets, devices and dangling links are passed over
  // (OnEntryPassedOver) and never opened.
  void DoSaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir, TFileUpdateFlags AFlags,
                     const std::string& AFileExt, THOSPlatforms APlatforms);
  void DoSaveDirToDB2(const std::string& ASrcDir, const std::string& ADBDestDir, const std::string& AFileMask,
                      TFileUpdateFlags AFlags, bool ARecurseDirs, THOSPlatforms APlatforms);

  std::vector<std::pair<std::string, std::unique_ptr<TMemoryStream>>> FAfterDisconnectFiles;
  int32_t FCurrentOperation = 0;
  // While set, DoProgress records its reports here instead of delivering them (and leaves
  // FCurrentOperation alone); the replay delivers them later.
  TProgressLog* FProgressLog = nullptr;

 private:
  enum class TEntryKind;
  struct TDirEntry;
  class TFolderWalk;
  using TFolderId = std::pair<uint64_t, uint64_t>;  // device and inode

  // Whether a listed entry that is not a folder is a file to save; reports what it passes over.
  bool IsFileToSave(const std::string& src, const TDirEntry& entry);
  // Raises when the folder an entry leads to is one the save is already in.
  void RefuseLoop(const std::string& src, const TDirEntry& folder) const;

  std::string FCompressExt;
  std::string FRestartFilesDir;
  // The folders the running save is in, outermost first.
  std::vector<TFolderId> FWalkedFolders;
};

// A stored folder with a trailing Windows delimiter (a name already ending in "\" or "/" keeps it).
std::string IncludeTrailingStoredDelimiter(const std::string& storedDir);
// The file-name part of a stored name (after the last "\" or "/").
std::string StoredFileName(const std::string& storedName);
