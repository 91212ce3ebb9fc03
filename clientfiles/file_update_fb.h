#pragma once
// THVIBDACFileUpdate: the client-file store bound to a Firebird connection. It reads and writes
// the file table in an internal transaction of its own, which every save operation and every
// update run commits when its work is done.
//
// Saving a file (SaveFileToDB, SaveDirToDB) writes one row with a statement prepared and executed
// through the client library's own DSQL calls: "update or insert ... matching" on databases with
// an on-disk structure of 11.1 or newer, otherwise a count of the rows of that name decides
// between update and insert.
//
// Bringing the workstation up to date (CheckAndUpdateFilesFromDB) walks the rows in the order the
// server returns them and writes what is missing or differs. Local files are hashed on all cores
// ahead of the walk; a file is only read for comparison, and it is replaced through a temporary
// file in its folder only when its content differs, so a failed read or decompression leaves the
// old file as it was. Each row's turn (its before-load event, reports, folders, writes and count)
// comes on the caller's thread only after every row before it succeeded, so an error ends the
// run before anything of a later row happens. Ahead of their turn, the rows whose files differ
// have their stored forms read, and small ones (stored forms up to 1 MiB, contents up to 2 MiB)
// decompressed into memory on worker threads within the extraction memory budget; at the row's
// turn what was prepared is used as far as the event left the row as it was, and the rest is
// done then. Larger files, kept and staged rows are read and extracted at their turn, on all
// cores, while nothing else is prepared. Rows flagged fufAfterDisconnect are kept in memory until
// UpdateAfterDisconnectFiles; rows flagged fufAfterRestart are staged in RestartFilesDir with a
// move line in its "copy.bat".

#include <cstdint>
#include <memory>
#include <string>

#include "clientfiles/file_update_base.h"
#include "platform/fb/connection.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"

class TIBCBlob;
class TIBCField;
class TIBCStatement;

class THVIBDACFileUpdate : public THVDBFileUpdateBase {
 public:
  THVIBDACFileUpdate();
  ~THVIBDACFileUpdate() override;

  TIBCConnection* Database() const { return FDatabase; }
  void SetDatabase(TIBCConnection* AValue);

  void PrepareTransaction() override;
  void CheckDatabase() override;
  void CommitTransaction() override;
  bool HasTransaction() override { return FInternalTransaction != nullptr; }
  void DoSaveFileToDB(const std::string& FileName, const std::string& FileNameInDB, TFileUpdateFlags AFlags,
                      THOSPlatforms APlatforms) override;
  // RootDir is not used. Answers the number of rows written, staged or kept, plus the rows the
  // before-load event passed over.
  int32_t CheckAndUpdateFilesFromDB(const std::string& RootDir, bool AUsePlatform) override;
  // Step reports of the blob transfer choose the operation code: 0 compression (10), 2 writing
  // (7), 4 reading (5), 6 decompression (11).
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override;

  void SaveFileToDB(const std::string& FileName, const std::string& FileNameInDB, TFileUpdateFlags aFlags,
                    THOSPlatforms APlatforms);
  void SaveFileToDB(const std::string& FileName, TFileUpdateFlags aFlags, THOSPlatforms APlatforms);
  void SaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir, TFileUpdateFlags aFlags,
                   const std::string& AFileExt, THOSPlatforms APlatforms);

  // Threads that bring files up to date at once: 0 one per core the process may use, 1 all on
  // the caller's thread.
  unsigned UpdateThreads = 0;

  TIBCTransaction* InternalTransaction() const { return FInternalTransaction.get(); }
  // Blobs read by update runs since construction (a test and benchmark figure).
  int64_t BlobsRead() const { return FBlobsRead; }

 protected:
  // A kept file that cannot replace the old one: "Nepodařilo se odstranit soubor ...".
  void RaiseReplaceError(const std::string& APath, int AErrorCode) override;

 private:
  // What an update run (update_run_fb.h) sees of the store: TUpdateRunStore, over this one.
  class TRunStore;

  // The save path (file_save_fb.cpp).
  // AStream into a new blob of ABlob, compressed when ACompressed (codes 6, 8).
  void SaveStreamToBlob(TIBCBlob& ABlob, TStream& ASource, const std::string& AMsg, bool ACompressed);
  // Runs the prepared statement with its markers bound; answers the rows it wrote.
  int64_t ExecSaveStatement(TIBCStatement& AStatement, TFileStream& AFile, const std::string& AFileNameInDB,
                            TFileUpdateFlags AFlags, THOSPlatforms APlatforms, bool AWithPlatform, bool AIsUpdate);
  bool OdsAtLeast11_1();

  TIBCConnection* FDatabase = nullptr;
  int FFreeNotification = 0;
  std::unique_ptr<TIBCTransaction> FInternalTransaction;
  std::unique_ptr<TIBCQuery> FQuery;
  int64_t FBlobsRead = 0;
};

// Points the store at the client-file table of the register database: KLIENT_SOUBORY with the
// columns JMENO_SOUBORU, HASH, SOUBOR and PRIZNAK, contents compressed as ".fxc".
void UseRegisterFileTable(THVIBDACFileUpdate& store);
