/*
 * Binds the client-file store to a Firebird connection through one query and an internal
 * transaction made on demand, and runs an update over the file table. SetDatabase and the
 * destructor keep a free notification on the connection, so a connection that goes away clears the
 * query's connection, the transaction's default connection and the stored pointer. An update run
 * needs CheckDatabase to have made the transaction. It then opens the same select twice: first to
 * collect folders and start hashing local files ahead, then to hand each row in cursor order to a
 * TUpdateSchedule. A scoped clean-up closes the query and commits when the run returns or throws.
 */
#include "clientfiles/file_update_fb.h"

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "clientfiles/update_run_fb.h"
#include "clientfiles/update_schedule_fb.h"
#include "platform/base/exceptions.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/utf8_validity.h"

namespace {

// Turns progress data into the integer ShowProgress switches on: a 64-bit value is narrowed, a
// bool gives 1 or 0, and any other alternative gives -1, which selects no operation.
int32_t DataToInt32(const THDBVariant& value) {
  if (const int32_t* i = std::get_if<int32_t>(&value)) return *i;
  if (const int64_t* i = std::get_if<int64_t>(&value)) return static_cast<int32_t>(*i);
  if (const bool* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  return -1;
}

}  // namespace

THVIBDACFileUpdate::THVIBDACFileUpdate() {
  SetCompressExt(".7z");
  FQuery = std::make_unique<TIBCQuery>(nullptr, "FQuery");
  // With AutoCommit off, the query's work ends only through CommitTransaction.
  FQuery->AutoCommit = false;
}

// The query is released before the transaction it was bound to.
THVIBDACFileUpdate::~THVIBDACFileUpdate() {
  FQuery.reset();
  FInternalTransaction.reset();
  // Unhooks the callback so the connection can never call back into a destroyed store.
  if (FDatabase) FDatabase->RemoveFreeNotification(FFreeNotification);
}

void THVIBDACFileUpdate::SetDatabase(TIBCConnection* AValue) {
  // The same pointer again returns early, so the notification is never registered twice.
  if (AValue == FDatabase) return;
  if (FDatabase) FDatabase->RemoveFreeNotification(FFreeNotification);
  FQuery->SetConnection(AValue);
  if (FInternalTransaction) FInternalTransaction->SetDefaultConnection(AValue);
  FDatabase = AValue;
  if (FDatabase)
    FFreeNotification = FDatabase->AddFreeNotification([this](TIBCConnection*) {
      FQuery->SetConnection(nullptr);
      if (FInternalTransaction) FInternalTransaction->SetDefaultConnection(nullptr);
      FDatabase = nullptr;
    });
}

void THVIBDACFileUpdate::PrepareTransaction() {
  // The transaction is made once, on the connection current at that moment; later SetDatabase
  // calls move it through SetDefaultConnection.
  if (!FInternalTransaction)
    FInternalTransaction = std::make_unique<TIBCTransaction>(FDatabase, "FInternalTransaction");
  FQuery->SetTransaction(FInternalTransaction.get());
}

void THVIBDACFileUpdate::CheckDatabase() {
  if (!FDatabase) RaiseError("Databáze není přiřazena");
  // The transaction is prepared before the active check, so a store with a closed connection still
  // gets one.
  PrepareTransaction();
  if (!FDatabase->Connected()) RaiseError("Databáze není aktivní");
}

void THVIBDACFileUpdate::CommitTransaction() {
  // With no transaction, or one no longer active, this does nothing, so the run's clean-up may
  // call it after any exit.
  if (FInternalTransaction && FInternalTransaction->Active()) FInternalTransaction->Commit();
}

bool THVIBDACFileUpdate::ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  // While FProgressLog is set, each report is appended raw and answered as accepted, without
  // switching the operation or reaching the base class; the run's clean-up sets the log back to
  // null.
  if (FProgressLog) {
    FProgressLog->push_back(RawProgressEntry(AKind, AData, AMsg, false));
    return true;
  }
  // Only message reports switch the operation, e.g. data 4 selects fuoBlobReader; any other value
  // keeps the previous operation.
  if (AKind == THDBProgressKind::pkMsg) {
    switch (DataToInt32(AData)) {
      case 0: FCurrentOperation = fuoCompress; break;
      case 2: FCurrentOperation = fuoBlobWriter; break;
      case 4: FCurrentOperation = fuoBlobReader; break;
      case 6: FCurrentOperation = fuoDecompress; break;
      default: break;
    }
  }
  return THVDBFileUpdateBase::ShowProgress(AKind, AData, AMsg);
}

void THVIBDACFileUpdate::RaiseReplaceError(const std::string& APath, int AErrorCode) {
  throw Exception(
      Format("Nepodařilo se odstranit soubor \"%s\":\r\n%s", EscapeForMessage(APath), SysErrorMessage(AErrorCode)));
}

int32_t THVIBDACFileUpdate::CheckAndUpdateFilesFromDB(const std::string& RootDir, bool AUsePlatform) {
  // The base check runs first; CheckDatabase then throws on a missing or closed connection before
  // any SQL is set.
  THVDBFileUpdateBase::CheckAndUpdateFilesFromDB(RootDir, AUsePlatform);
  CheckDatabase();
  // Kept files of an earlier run are dropped before this run collects its own.
  ClearAfterDisconnectFiles();

  // Destroyed on every exit, normal or thrown. It detaches the progress log, closes the query and
  // commits, and an error from those steps is swallowed.
  struct CleanUp {
    THVIBDACFileUpdate& self;
    ~CleanUp() {
      self.FProgressLog = nullptr;
      try {
        self.FQuery->Close();
        self.CommitTransaction();
      } catch (...) {
        // The error that ended the run is the one the caller gets.
      }
    }
  };

  TUpdateRun run(*this, AUsePlatform);
  // Declared after run, so it is destroyed first: the query is closed and the transaction
  // committed while run still exists.
  CleanUp cleanUp{*this};
  FQuery->SetSQL(GetSelectSQL(AUsePlatform));
  // Both passes read inside this one transaction.
  FInternalTransaction->EnsureActive();

  // First pass: the local paths of the rows that will be compared, hashed ahead on all cores.
  // The folders the run may write lose the temporary files that killed runs left there.
  std::set<std::string> folders;
  if (!RestartFilesDir().empty()) folders.insert(RestartFilesDir());
  FQuery->Open();
  for (; !FQuery->Eof(); FQuery->Next()) {
    // Column 3 holds the flags; columns 0, 1 and 2 are name, stored digest and blob.
    const auto flags = TFileUpdateFlags::FromByte(static_cast<uint8_t>(FQuery->Fields(3).AsInteger()));
    try {
      std::string path = DoDecodeFileName(FQuery->Fields(0).AsString());
      folders.insert(ExtractFileDir(path));
      // Files delivered only when absent are never compared, so they are not hashed; their folder
      // is still recorded for cleaning.
      if (flags.Contains(TFileUpdateFlag::fufOnlyIfDoesntExists)) continue;
      run.PrefetchDigestOf(std::move(path));
    } catch (const Exception&) {
      // Reported in order by the walk below.
    }
  }
  FQuery->Close();
  // Stale temporaries go before any row of this run writes a temporary of its own, and hashing
  // starts only after that.
  for (const std::string& folder : folders) RemoveStaleTemporaries(folder);
  run.StartPrefetch();

  // Second pass: every row in the order of the cursor, its turn and what is done ahead of it as
  // the schedule decides.
  TUpdateSchedule schedule(run, UpdateThreads);
  FQuery->Open();
  // The reopened cursor rereads every row in server order; the first pass built no rows.
  for (; !FQuery->Eof(); FQuery->Next()) {
    auto row = std::make_shared<TUpdateRow>();
    row->storedName = FQuery->Fields(0).AsString();
    row->stored.SetName(EscapeForMessage(row->storedName));
    row->storedHash = FQuery->Fields(1).AsBytes();
    row->blobNull = FQuery->Fields(2).IsNull();
    // A null blob has no blob id to read, so blobNull marks the row instead.
    if (!row->blobNull) row->blobId = FQuery->Fields(2).BlobID();
    row->flags = static_cast<uint8_t>(FQuery->Fields(3).AsInteger());
    // Column 4 exists only in the select for platform runs.
    if (AUsePlatform) row->platforms = static_cast<uint8_t>(FQuery->Fields(4).AsInteger());
    schedule.Add(row);
  }
  schedule.FinishAll();
  // Reached only when every row succeeded, so a failed run writes no restart batch.
  run.WriteRestartBatch();
  return run.Count();
}

// Sets only the table, column names and compression; the database and folders are set separately.
void UseRegisterFileTable(THVIBDACFileUpdate& store) {
  store.SetCompressExt(".fxc");
  store.CompressFiles = true;
  store.TableName = "KLIENT_SOUBORY";
  store.FileNameFieldName = "JMENO_SOUBORU";
  store.HashFieldName = "HASH";
  store.FileFieldName = "SOUBOR";
  store.FlagsFieldName = "PRIZNAK";
}
