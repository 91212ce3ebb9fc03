#include "clientfiles/file_update_fb.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "clientfiles/digest_prefetch.h"
#include "clientfiles/handle_stream.h"
#include "clientfiles/ordered_row_work.h"
#include "clientfiles/progress_log.h"
#include "clientfiles/replacement_file.h"
#include "clientfiles/restart_batch.h"
#include "common/version.h"
#include "compression/fxc_compressor.h"
#include "database/connection_helper.h"
#include "database/sqlvar_helpers.h"
#include "platform/base/exceptions.h"
#include "platform/base/paths.h"
#include "platform/fb/blob.h"
#include "platform/fb/statement.h"

namespace {

// A file descriptor closed when the row ends.
class TRowFile {
 public:
  TRowFile() = default;
  ~TRowFile() { Close(); }
  TRowFile(const TRowFile&) = delete;
  TRowFile& operator=(const TRowFile&) = delete;
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Stored forms up to this size are extracted and written on a worker thread.
constexpr size_t kSmallStoredForm = 1 << 20;

// The file a row writes: device and inode of an existing file, or of the folder of a missing
// one with its name, so that two names of one file are seen to be the same.
using TTargetKey = std::tuple<dev_t, ino_t, std::string>;

TTargetKey MissingTargetKey(const std::string& path) {
  struct stat folder {};
  const std::string dir = ExtractFileDir(path);
  if (stat(dir.empty() ? "." : dir.c_str(), &folder) != 0) return {0, 0, path};
  return {folder.st_dev, folder.st_ino, ExtractFileName(path)};
}

// One row replaced in place: what its reading recorded, and what its writing needs and records.
struct TRowJob {
  TProgressLog log;       // reports of the caller's thread: the check, the reading
  size_t beforeLoad = 0;  // reports before the reading began
  TRecordingProgress worker;
  TMemoryStream stored;
  IHDBCompressorPtr compressor;
  std::unique_ptr<TReplacementFile> replacement;
  std::string path;
  bool createFailed = false;
  TTargetKey key;
};

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// A step report of the blob transfer: delivered at once to the component, recorded (its answer
// ignored on replay, as the transfer ignores it) for a worker.
void StepReport(IHDBProgress* listener, TRecordingProgress& recorder, int32_t step, const std::string& msg) {
  if (listener != &recorder) {
    CBShowProgress(listener, THDBProgressKind::pkMsg, step, msg);
    return;
  }
  recorder.Log.push_back(RawProgressEntry(THDBProgressKind::pkMsg, step, msg, false));
}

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
  FQuery->AutoCommit = false;
}

THVIBDACFileUpdate::~THVIBDACFileUpdate() {
  FQuery.reset();
  FInternalTransaction.reset();
  if (FDatabase) FDatabase->RemoveFreeNotification(FFreeNotification);
}

void THVIBDACFileUpdate::SetDatabase(TIBCConnection* AValue) {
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
  if (!FInternalTransaction)
    FInternalTransaction = std::make_unique<TIBCTransaction>(FDatabase, "FInternalTransaction");
  FQuery->SetTransaction(FInternalTransaction.get());
}

void THVIBDACFileUpdate::CheckDatabase() {
  if (!FDatabase) RaiseError("Databáze není přiřazena");
  PrepareTransaction();
  if (!FDatabase->Connected()) RaiseError("Databáze není aktivní");
}

void THVIBDACFileUpdate::CommitTransaction() {
  if (FInternalTransaction && FInternalTransaction->Active()) FInternalTransaction->Commit();
}

bool THVIBDACFileUpdate::ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  if (FProgressLog) {
    FProgressLog->push_back(RawProgressEntry(AKind, AData, AMsg, false));
    return true;
  }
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
  throw Exception(Format("Nepodařilo se odstranit soubor \"%s\":\r\n%s", APath, SysErrorMessage(AErrorCode)));
}

// --- saving ---------------------------------------------------------------------------------

void THVIBDACFileUpdate::SaveFileToDB(const std::string& FileName, const std::string& FileNameInDB,
                                      TFileUpdateFlags aFlags, THOSPlatforms APlatforms) {
  CheckDatabase();
  if (CompressFiles) aFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveFileToDB(FileName, FileNameInDB, aFlags, APlatforms);
  CommitTransaction();
}

void THVIBDACFileUpdate::SaveFileToDB(const std::string& FileName, TFileUpdateFlags aFlags, THOSPlatforms APlatforms) {
  SaveFileToDB(FileName, FileName, aFlags, APlatforms);
}

void THVIBDACFileUpdate::SaveDirToDB(const std::string& ASrcDir, const std::string& ADBDestDir,
                                     TFileUpdateFlags aFlags, const std::string& AFileExt, THOSPlatforms APlatforms) {
  CheckDatabase();
  if (CompressFiles) aFlags.Include(TFileUpdateFlag::fufFlexCompress);
  DoSaveDirToDB(ASrcDir, ADBDestDir, aFlags, AFileExt, APlatforms);
  CommitTransaction();
}

bool THVIBDACFileUpdate::OdsAtLeast11_1() {
  const auto major = static_cast<uint16_t>(FDatabase->DatabaseInfo().IntegerItem(isc_info_ods_version));
  const auto minor = static_cast<uint16_t>(FDatabase->DatabaseInfo().IntegerItem(isc_info_ods_minor_version));
  return THDBVersion(major, minor, 0, 0) >= THDBVersion("11.1");
}

void THVIBDACFileUpdate::DoSaveFileToDB(const std::string& FileName, const std::string& FileNameInDB,
                                        TFileUpdateFlags AFlags, THOSPlatforms APlatforms) {
  const bool withPlatform = !APlatforms.Empty();
  CheckDatabase();
  PrepareTransaction();
  FInternalTransaction->EnsureActive();

  std::string storedName = FileNameInDB;
  bool goOn = true;
  if (OnBeforeSaveFileToDB) OnBeforeSaveFileToDB(this, storedName, goOn, AFlags, APlatforms);
  if (!goOn) return;
  // An empty stored name names no file on any workstation.
  if (storedName.empty()) RaiseErrorFmt("Chybná název souboru:\r\n%s", storedName);
  DoProgress(Format("Ukládám soubor \"%s\"", StoredFileName(storedName)), fuoSaveFile, 0);

  TFileStream file(FileName, TFileStream::Mode::fmOpenRead);

  std::string sql;
  bool isUpdate = false;
  if (OdsAtLeast11_1()) {
    sql = GetUpdateOrInsertSQL(withPlatform);
  } else {
    const std::string countSql = FormatSQL("select count(*) from %0:s where %1:s = ?", false);
    const Variant count = TIBCConnectionHelper(*FDatabase).QueryValueParams(countSql, 0, {Variant(storedName)}, nullptr);
    isUpdate = !count.IsEmptyOrNull() && count.AsInt64() > 0;
    sql = isUpdate ? GetUpdateSQL(withPlatform) : GetInsertSQL(withPlatform);
  }
  const std::string text = FDatabase->ToClientText(sql);

  TIBCStatement statement(*FDatabase, *FInternalTransaction);
  statement.Prepare(text, static_cast<int>(std::count(text.begin(), text.end(), '?')));

  const int64_t rows =
      ExecSaveStatement(statement, file, storedName, AFlags, APlatforms, withPlatform, isUpdate);
  if (rows == 0) RaiseError("Vložení záznamu nebylo úspěšné");
}

int64_t THVIBDACFileUpdate::ExecSaveStatement(TIBCStatement& AStatement, TFileStream& AFile,
                                              const std::string& AFileNameInDB, TFileUpdateFlags AFlags,
                                              THOSPlatforms APlatforms, bool AWithPlatform, bool AIsUpdate) {
  TIBCBlob blob(FDatabase, FInternalTransaction.get());
  blob.Cached = false;
  SaveStreamToBlob(blob, AFile, Format("Načítám \"%s\"", AFileNameInDB),
                   AFlags.Contains(TFileUpdateFlag::fufFlexCompress));
  const TSha512Digest digest = CalcStreamHash(AFile);

  TSQLDA& descriptor = AStatement.Params();
  int index = 0;
  auto next = [&] { return TSQLVARAccessorHelper(descriptor.Vars(index++)); };
  // The name goes in as CHAR of its exact length, which the server converts to the column's
  // type: the client library reads a VARCHAR entry's count and then sqllen more bytes, so an
  // entry whose sqllen already counts the 2-byte prefix would be read beyond its buffer.
  auto nextName = [&] {
    TSQLVARAccessor var = descriptor.Vars(index);
    var.SetSqlType(static_cast<int16_t>(SQL_TEXT | (var.sqltype() & 1)));
    return next();
  };
  nextName().SetAsString(AFileNameInDB);
  next().SetAsBytes(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  next().SetAsBlobID(blob);
  next().SetAsInteger(AFlags.ToByte());
  if (AWithPlatform) next().SetAsInteger(APlatforms.ToByte());
  if (AIsUpdate) {
    nextName().SetAsString(AFileNameInDB);
    if (AWithPlatform) next().SetAsInteger(APlatforms.ToByte());
  }

  AStatement.Execute();
  return AStatement.RecordsWritten();
}

void THVIBDACFileUpdate::SaveStreamToBlob(TIBCBlob& ABlob, TStream& ASource, const std::string& AMsg,
                                          bool ACompressed) {
  CheckDatabase();
  IHDBCompressorPtr compressor = ACompressed ? GetCompressor() : IHDBCompressorPtr();
  DoProgress(AMsg, fuoSaveBlobStart, 0);
  try {
    TIBCConnectionHelper(*FDatabase).SaveStreamToBlob(ABlob, ASource, this, compressor.get());
  } catch (...) {
    DoProgress(AMsg, fuoSaveBlobEnd, 0);
    throw;
  }
  DoProgress(AMsg, fuoSaveBlobEnd, 0);
}

// --- updating -------------------------------------------------------------------------------

void THVIBDACFileUpdate::LoadBlobToStream(TIBCField& AField, TStream& ADest, const std::string& AMsg,
                                          bool ACompressed) {
  CheckDatabase();
  IHDBCompressorPtr compressor = ACompressed ? GetCompressor() : IHDBCompressorPtr();
  DoProgress(AMsg, fuoLoadBlobStart, 0);
  ++FBlobsRead;
  try {
    TIBCConnectionHelper(*FDatabase).LoadBlobToStream(AField, ADest, this, compressor.get());
  } catch (...) {
    DoProgress(AMsg, fuoLoadBlobEnd, 0);
    throw;
  }
  DoProgress(AMsg, fuoLoadBlobEnd, 0);
}

bool THVIBDACFileUpdate::IsSameHash(const TSha512Digest& ALocal, TIBCField& AHashField) {
  const std::string stored = AHashField.AsBytes();
  return stored.size() >= ALocal.size() && std::memcmp(stored.data(), ALocal.data(), ALocal.size()) == 0;
}

int32_t THVIBDACFileUpdate::CheckAndUpdateFilesFromDB(const std::string& RootDir, bool AUsePlatform) {
  THVDBFileUpdateBase::CheckAndUpdateFilesFromDB(RootDir, AUsePlatform);
  CheckDatabase();
  int32_t count = 0;
  ClearAfterDisconnectFiles();

  TRestartBatch batch;
  struct CleanUp {
    THVIBDACFileUpdate& self;
    ~CleanUp() {
      try {
        self.FQuery->Close();
        self.CommitTransaction();
      } catch (...) {
        // The error that ended the run is the one the caller gets.
      }
    }
  };

  CleanUp cleanUp{*this};
  FQuery->SetSQL(GetSelectSQL(AUsePlatform));
  FInternalTransaction->EnsureActive();

  // First pass: the local paths of the rows that will be compared, hashed ahead on all cores.
  // The folders the run may write lose the temporary files that killed runs left there.
  std::vector<std::string> prefetchPaths;
  std::unordered_map<std::string, size_t> prefetchIndex;
  std::set<std::string> folders;
  if (!RestartFilesDir().empty()) folders.insert(RestartFilesDir());
  FQuery->Open();
  for (; !FQuery->Eof(); FQuery->Next()) {
    const auto flags = TFileUpdateFlags::FromByte(static_cast<uint8_t>(FQuery->Fields(3).AsInteger()));
    try {
      std::string path = DoDecodeFileName(FQuery->Fields(0).AsString());
      folders.insert(ExtractFileDir(path));
      if (flags.Contains(TFileUpdateFlag::fufOnlyIfDoesntExists)) continue;
      if (prefetchIndex.emplace(path, prefetchPaths.size()).second) prefetchPaths.push_back(std::move(path));
    } catch (const Exception&) {
      // Reported in order by the walk below.
    }
  }
  FQuery->Close();
  for (const std::string& folder : folders) RemoveStaleReplacementFiles(folder);
  TDigestPrefetch prefetch(prefetchPaths);

  const unsigned threads = UpdateThreads ? UpdateThreads : UsableCores();
  // Each decoding thread may hold a bzip2 decoder and a block of the highest level; the stored
  // forms waiting for a thread share what is left of the budget.
  const uint64_t perWorker = FxcExtractionShape(1, 1, 9).Bytes;
  const unsigned workers =
      threads <= 1 ? 0 : std::clamp<unsigned>(static_cast<unsigned>((kFxcExtractMemoryBudget - kSmallStoredForm) / perWorker), 1, threads);
  const bool deferred = workers > 0;
  TOrderedRowWork rows(workers, kFxcExtractMemoryBudget - workers * perWorker, 4 * workers + 4);
  std::set<TTargetKey> pendingTargets;

  struct ProgressLogReset {
    THVIBDACFileUpdate& self;
    ~ProgressLogReset() { self.FProgressLog = nullptr; }
  } progressLogReset{*this};
  std::shared_ptr<TRowJob> current;
  FQuery->Open();
  try {
    for (; !FQuery->Eof(); FQuery->Next()) {
      current.reset();
      FProgressLog = nullptr;
      auto flags = TFileUpdateFlags::FromByte(static_cast<uint8_t>(FQuery->Fields(3).AsInteger()));
      auto platforms = AUsePlatform ? THOSPlatforms::FromByte(static_cast<uint8_t>(FQuery->Fields(4).AsInteger()))
                                    : THOSPlatforms();
      std::string path = DoDecodeFileName(FQuery->Fields(0).AsString());

      bool goOn = true;
      if (OnBeforeLoadFileFromDB) OnBeforeLoadFileFromDB(this, path, goOn, flags, platforms);
      if (!goOn) {
        ++count;
        continue;
      }
      const bool afterRestart = flags.Contains(TFileUpdateFlag::fufAfterRestart);
      const bool afterDisconnect = flags.Contains(TFileUpdateFlag::fufAfterDisconnect);
      // Kept and staged rows decide and write after the rows before them are done.
      if (afterRestart || afterDisconnect) rows.FinishAll();
      auto job = std::make_shared<TRowJob>();
      current = job;
      // Reports are held back only while rows before this one are still at work.
      rows.FinishReady();
      if (!rows.Empty()) FProgressLog = &job->log;
      const std::string fileName = ExtractFileName(path);
      DoProgress(Format("Ověřuji soubor \"%s\"", fileName), fuoCheckFile, 0);

      TRowFile local;
      bool needsWriting = false;
      bool missing = false;
      struct stat st {};
      // A file that an earlier row is still writing is decided on after that row is done.
      for (;;) {
        missing = stat(path.c_str(), &st) != 0;
        if (!deferred) break;
        job->key = missing ? MissingTargetKey(path) : TTargetKey{st.st_dev, st.st_ino, std::string()};
        if (!pendingTargets.count(job->key)) break;
        rows.FinishAll();
      }
      if (!missing) {
        if (!flags.Contains(TFileUpdateFlag::fufOnlyIfDoesntExists)) {
          local.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
          if (local.fd() < 0) RaiseLastOSError(errno, path);
          std::optional<TSha512Digest> digest;
          if (auto found = prefetchIndex.find(path); found != prefetchIndex.end())
            digest = prefetch.Take(found->second, local.fd());
          if (!digest) digest = Sha512OfFile(local.fd(), path);
          needsWriting = !IsSameHash(*digest, FQuery->Fields(1));
        }
      } else {
        needsWriting = !flags.Contains(TFileUpdateFlag::fufOnlyIfExists);
      }
      if (!needsWriting) {
        if (FProgressLog)
          rows.Add({}, [this, job](std::exception_ptr) { ReplayProgress(job->log, 0, job->log.size()); }, 0);
        current.reset();
        continue;
      }

      if (afterRestart) {
        // Every path of the move line is checked before anything of the row is written.
        if (RestartFilesDir().empty()) RaiseError("Adresář pro soubory po restartu (RestartFilesDir) není nastaven");
        for (const std::string& word :
             {path, IncludeTrailingPathDelimiter(RestartFilesDir()) + fileName, RestartBatFileName()})
          if (!IsBatchSafePath(word)) RaiseErrorFmt("Chybná název souboru:\r\n%s", word);
      }
      if (missing) {
        const std::string dir = ExtractFileDir(path);
        if (!dir.empty()) {
          std::error_code error;
          std::filesystem::create_directories(dir, error);
          // Without an error the folder exists; with one it may still have been made by another.
          if (error && !std::filesystem::is_directory(dir)) RaiseLastOSError(error.value(), dir);
          if (deferred) job->key = MissingTargetKey(path);
        }
        if (afterRestart || afterDisconnect) {
          // The placeholder the kept or staged content is meant for.
          int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
          if (fd < 0) RaiseLastOSError(errno, path);
          local.Reset(fd);
        }
      }

      const std::string loadMsg = Format("Načítám \"%s\"", fileName);
      const bool compressed = flags.Contains(TFileUpdateFlag::fufFlexCompress);
      if (afterRestart) {
        const std::string staged = batch.StagedPathFor(RestartFilesDir(), path);
        batch.AddMove(staged, path);
        local.Close();
        TReplacementFile stagedFile(staged);
        THandleStream stream(stagedFile.Handle(), staged);
        LoadBlobToStream(FQuery->Fields(2), stream, loadMsg, compressed);
        stagedFile.Commit();
        ++count;
        continue;
      }
      if (afterDisconnect) {
        auto content = std::make_unique<TMemoryStream>();
        LoadBlobToStream(FQuery->Fields(2), *content, loadMsg, compressed);
        content->SetPosition(0);
        // The placeholder is the file that the kept content replaces later, with its mode.
        if (missing) fchmod(local.fd(), NewFileMode(content->Bytes().data(), content->Bytes().size()));
        FAfterDisconnectFiles.emplace_back(path, std::move(content));
        ++count;
        continue;
      }

      // Replaced in place: the stored form is read here, the file written by `work`.
      local.Close();
      job->path = path;
      job->compressor = compressed ? GetCompressor() : IHDBCompressorPtr();
      job->beforeLoad = job->log.size();
      DoProgress(loadMsg, fuoLoadBlobStart, 0);
      ++FBlobsRead;
      try {
        TIBCConnectionHelper(*FDatabase).LoadBlobToStream(FQuery->Fields(2), job->stored, this, nullptr);
      } catch (...) {
        DoProgress(loadMsg, fuoLoadBlobEnd, 0);
        throw;
      }
      auto* flex = dynamic_cast<TFBDBFlexCompressor*>(job->compressor.get());
      const bool onWorker =
          deferred && job->stored.Bytes().size() <= kSmallStoredForm && (!job->compressor || flex != nullptr);
      IHDBProgress* listener = this;
      if (onWorker) {
        if (flex) flex->FlexCompress().SetThreads(1);
        listener = &job->worker;
      } else if (deferred) {
        rows.FinishAll();
        FProgressLog = nullptr;
        ReplayProgress(job->log, 0, job->log.size());
        job->log.clear();
        job->beforeLoad = 0;
      }
      if (job->compressor) job->compressor->SetCBProgress(listener);
      auto work = [job, listener] {
        try {
          job->replacement = std::make_unique<TReplacementFile>(job->path);
        } catch (...) {
          job->createFailed = true;
          throw;
        }
        THandleStream stream(job->replacement->Handle(), job->replacement->Target());
        job->stored.SetPosition(0);
        if (job->compressor) {
          // The blob transfer's own steps around the extraction.
          StepReport(listener, job->worker, 6, "Zahajuji dekompresi souboru");
          job->compressor->ExtractStream(job->stored, stream, "");
          StepReport(listener, job->worker, 7, "Dekomprese souboru ukončena");
        } else {
          stream.WriteBuffer(job->stored.Bytes().data(), job->stored.Bytes().size());
        }
        job->stored.Clear();
      };
      auto finish = [this, job, loadMsg, fileName, &count, &pendingTargets](std::exception_ptr error) {
        // A finish may run while a later row records its reports: its own go out now.
        struct Deliver {
          THVIBDACFileUpdate& self;
          TProgressLog* recording = self.FProgressLog;
          explicit Deliver(THVIBDACFileUpdate& s) : self(s) { self.FProgressLog = nullptr; }
          ~Deliver() { self.FProgressLog = recording; }
        } deliver(*this);
        pendingTargets.erase(job->key);
        ReplayProgress(job->log, 0, job->beforeLoad);
        if (error && job->createFailed) std::rethrow_exception(error);
        ReplayProgress(job->log, job->beforeLoad, job->log.size());
        const bool goOn = ReplayProgress(job->worker.Log, 0, job->worker.Log.size());
        DoProgress(loadMsg, fuoLoadBlobEnd, 0);
        if (error) std::rethrow_exception(error);
        if (!goOn) throw EHFBDBCompressError("Stornováno uživatelem");
        job->replacement->Commit();
        job->replacement.reset();
        DoProgress(Format("Nahrazuji soubor \"%s\"", fileName), fuoReplaceFile, 0);
        ++count;
      };
      FProgressLog = nullptr;
      if (onWorker) {
        pendingTargets.insert(job->key);
        rows.Add(std::move(work), std::move(finish), job->stored.Bytes().size());
      } else {
        std::exception_ptr error;
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        finish(error);
      }
      current.reset();
    }
    rows.FinishAll();
  } catch (...) {
    // The rows before the failed one end first; an error of theirs is the one that ended the run.
    FProgressLog = nullptr;
    rows.FinishAll();
    if (current && !rows.Failed()) ReplayProgress(current->log, 0, current->log.size());
    throw;
  }
  if (!batch.Empty()) batch.Write(RestartBatFileName());
  return count;
}

bool THVIBDACFileUpdate::ReplayProgress(const TProgressLog& ALog, size_t AFrom, size_t ATo) {
  TProgressLog* recording = FProgressLog;
  FProgressLog = nullptr;
  bool goOn = true;
  for (size_t i = AFrom; i < ATo && goOn; ++i) {
    const TProgressEntry& entry = ALog[i];
    if (!entry.Raw)
      DoProgress(entry.Msg, entry.Type, entry.Progress);
    else if (!ShowProgress(entry.Kind, entry.Data, entry.Msg) && entry.AnswerMatters)
      goOn = false;
  }
  FProgressLog = recording;
  return goOn;
}

void UseRegisterFileTable(THVIBDACFileUpdate& store) {
  store.SetCompressExt(".fxc");
  store.CompressFiles = true;
  store.TableName = "KLIENT_SOUBORY";
  store.FileNameFieldName = "JMENO_SOUBORU";
  store.HashFieldName = "HASH";
  store.FileFieldName = "SOUBOR";
  store.FlagsFieldName = "PRIZNAK";
}
