#include "clientfiles/file_update_fb.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "clientfiles/digest_prefetch.h"
#include "clientfiles/handle_stream.h"
#include "clientfiles/ordered_row_work.h"
#include "clientfiles/progress_log.h"
#include "clientfiles/replacement_file.h"
#include "clientfiles/restart_batch.h"
#include "common/version.h"
#include "compression/fxc_compressor.h"
#include "database/connection/connection_helper.h"
#include "database/connection/sqlvar_helpers.h"
#include "platform/base/exceptions.h"
#include "platform/base/locale_names.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/utf8_validity.h"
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

// Stored forms up to this size are read and decompressed ahead of their row's turn, on a worker.
constexpr size_t kSmallStoredForm = 1 << 20;
// A content decompressed ahead is held in memory up to this size; a larger one is extracted at
// its row's turn, straight into the file.
constexpr size_t kAheadContentBound = 2 << 20;
// The memory for the contents decompressed ahead, beside the decoders' budget.
constexpr uint64_t kAheadContentBudget = 16ull << 20;

// Thrown out of the extraction when a content outgrows kAheadContentBound (its archive claimed
// a smaller size).
struct TContentTooLarge {};

class TBoundedMemoryStream : public TMemoryStream {
 public:
  size_t Write(const void* buffer, size_t count) override {
    if (static_cast<uint64_t>(Position()) + count > kAheadContentBound) throw TContentTooLarge{};
    return TMemoryStream::Write(buffer, count);
  }
};

bool SameDigest(const TSha512Digest& local, const std::string& stored) {
  return stored.size() >= local.size() && std::memcmp(stored.data(), local.data(), local.size()) == 0;
}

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
  // Each file is one row under its own name: a name the connection's charset cannot spell would
  // be stored as another ("???.txt"), one row for all such files.
  if (FDatabase->FromClientText(FDatabase->ToClientText(storedName)) != storedName)
    RaiseErrorFmt("Jméno souboru \"%s\" nelze uložit v kódování spojení s databází (%s)",
                  EscapeInvalidUtf8(storedName), FDatabase->Charset);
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

// One row of the file table, copied from the cursor so that it can still be worked on after the
// cursor has moved on (its blob is read by its id in the internal transaction). What is prepared
// ahead of the row's turn is invisible: its stored form read into memory, with the reports of
// the reading recorded, and its content decompressed into memory on a worker.
struct THVIBDACFileUpdate::TUpdateRow {
  std::string storedName;
  std::string storedHash;
  uint8_t flags = 0;
  uint8_t platforms = 0;
  ISC_QUAD blobId{};
  bool blobNull = false;

  bool storedRead = false;  // `stored` (or `readError`) and `readLog` were made ahead
  std::exception_ptr readError;
  TProgressLog readLog;
  TMemoryStream stored;
  TRecordingProgress worker;     // the listener of `compressor`, so it outlives it
  IHDBCompressorPtr compressor;  // set when a worker decompresses ahead
  bool contentCompressed = false;
  bool contentReady = false;  // the worker's `content` holds the whole file
  TBoundedMemoryStream content;
};

// What the rows of one update run share.
struct THVIBDACFileUpdate::TUpdateRun {
  bool usePlatform = false;
  int32_t count = 0;
  TRestartBatch batch;
  std::unordered_map<std::string, size_t> prefetchIndex;
  std::unique_ptr<TDigestPrefetch> prefetch;
  // The staging folder of each folder the run writes through stays for the run instead of being
  // made and removed again for every file.
  std::unordered_map<std::string, std::unique_ptr<TStagingFolderHold>> stagingHolds;

  void HoldStagingFolder(const std::string& target) {
    auto [hold, added] = stagingHolds.try_emplace(ExtractFileDir(target));
    if (added) hold->second = std::make_unique<TStagingFolderHold>(hold->first);
  }

  // Whether the file at `path` needs writing under `flags` (the decision table of the update).
  // An existing file that is compared stays open in `local`. A file that cannot be read raises
  // the system error naming it.
  bool NeedsWriting(const std::string& path, TFileUpdateFlags flags, const std::string& storedHash, TRowFile& local,
                    bool& missing) {
    struct stat st {};
    missing = stat(path.c_str(), &st) != 0;
    if (missing) return !flags.Contains(TFileUpdateFlag::fufOnlyIfExists);
    if (flags.Contains(TFileUpdateFlag::fufOnlyIfDoesntExists)) return false;
    local.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (local.fd() < 0) RaiseLastOSError(errno, path);
    std::optional<TSha512Digest> digest;
    if (auto found = prefetchIndex.find(path); found != prefetchIndex.end())
      digest = prefetch->Take(found->second, local.fd());
    if (!digest) digest = Sha512OfFile(local.fd(), path);
    return !SameDigest(*digest, storedHash);
  }
};

// --- updating -------------------------------------------------------------------------------

void THVIBDACFileUpdate::ReadRowBlob(const TUpdateRow& ARow, TStream& ADest, IHDBCompressor* ACompressor) {
  ++FBlobsRead;
  TIBCBlob blob(FDatabase, FInternalTransaction.get());
  blob.ID = ARow.blobId;
  TIBCConnectionHelper(*FDatabase).LoadBlobToStream(blob, ARow.blobNull, ADest, this, ACompressor);
}

void THVIBDACFileUpdate::LoadRowBlob(const TUpdateRow& ARow, TStream& ADest, const std::string& AMsg,
                                     bool ACompressed) {
  CheckDatabase();
  IHDBCompressorPtr compressor = ACompressed ? GetCompressor() : IHDBCompressorPtr();
  DoProgress(AMsg, fuoLoadBlobStart, 0);
  try {
    ReadRowBlob(ARow, ADest, compressor.get());
  } catch (...) {
    DoProgress(AMsg, fuoLoadBlobEnd, 0);
    throw;
  }
  DoProgress(AMsg, fuoLoadBlobEnd, 0);
}

std::pair<TOrderedRowWork::TWork, uint64_t> THVIBDACFileUpdate::PrepareRowAhead(TUpdateRun& ARun,
                                                                                const std::shared_ptr<TUpdateRow>& ARow,
                                                                                uint64_t AAloneBytes) {
  // The row as the table has it; its before-load event may still change it, and then what was
  // prepared is only used as far as it still fits.
  const auto flags = TFileUpdateFlags::FromByte(ARow->flags);
  // Kept and staged rows, and large files, extract on all cores: nothing else runs meanwhile.
  if (flags.Contains(TFileUpdateFlag::fufAfterRestart) || flags.Contains(TFileUpdateFlag::fufAfterDisconnect))
    return {{}, AAloneBytes};
  try {
    TRowFile local;
    bool missing = false;
    if (!ARun.NeedsWriting(DoDecodeFileName(ARow->storedName), flags, ARow->storedHash, local, missing)) return {{}, 0};
  } catch (const std::exception&) {
    return {{}, 0};  // raised again at the row's turn
  }
  FProgressLog = &ARow->readLog;
  try {
    ReadRowBlob(*ARow, ARow->stored, nullptr);
  } catch (...) {
    ARow->readError = std::current_exception();
  }
  FProgressLog = nullptr;
  ARow->storedRead = true;
  const uint64_t storedBytes = ARow->stored.Bytes().size();
  if (ARow->readError) return {{}, 0};
  if (storedBytes > kSmallStoredForm) return {{}, AAloneBytes};
  ARow->contentCompressed = flags.Contains(TFileUpdateFlag::fufFlexCompress);
  IHDBCompressorPtr compressor = ARow->contentCompressed ? GetCompressor() : IHDBCompressorPtr();
  auto* flex = dynamic_cast<TFBDBFlexCompressor*>(compressor.get());
  if (!flex) return {{}, storedBytes};  // a plain content is the stored form; others extract at the turn
  // The content's size, from the archive's entry: a damaged archive says so at the row's turn.
  std::optional<uint64_t> contentSize;
  try {
    ARow->stored.SetPosition(0);
    for (const TFxcEntryInfo& entry : flex->FlexCompress().List(ARow->stored, "stream"))
      if (entry.Name == "stream") contentSize = entry.Size;
  } catch (const std::exception&) {
    contentSize.reset();
  }
  if (!contentSize || *contentSize > kAheadContentBound) return {{}, storedBytes};
  ARow->content.Reserve(static_cast<size_t>(*contentSize));
  flex->FlexCompress().SetThreads(1);
  compressor->SetCBProgress(&ARow->worker);
  ARow->compressor = compressor;
  auto work = [row = ARow.get()] {
    StepReport(&row->worker, row->worker, 6, "Zahajuji dekompresi souboru");
    row->stored.SetPosition(0);
    try {
      row->compressor->ExtractStream(row->stored, row->content, "");
    } catch (const TContentTooLarge&) {
      row->worker.Log.clear();
      row->content.Clear();
      return;
    }
    StepReport(&row->worker, row->worker, 7, "Dekomprese souboru ukončena");
    row->contentReady = true;
  };
  return {std::move(work), storedBytes + *contentSize};
}

void THVIBDACFileUpdate::ReplaceRowFile(TUpdateRun& ARun, TUpdateRow& ARow, const std::string& APath,
                                        const std::string& AMsg, bool ACompressed, std::exception_ptr AWorkError) {
  DoProgress(AMsg, fuoLoadBlobStart, 0);
  try {
    if (!ARow.storedRead) {
      ReadRowBlob(ARow, ARow.stored, nullptr);
    } else {
      ReplayProgress(ARow.readLog, 0, ARow.readLog.size());
      if (ARow.readError) std::rethrow_exception(ARow.readError);
    }
  } catch (...) {
    DoProgress(AMsg, fuoLoadBlobEnd, 0);
    throw;
  }
  ARun.HoldStagingFolder(APath);
  TReplacementFile replacement(APath);
  THandleStream stream(replacement.Handle(), replacement.Target());
  try {
    const bool madeAhead =
        ARow.compressor && ARow.contentCompressed == ACompressed && (ARow.contentReady || AWorkError);
    IHDBCompressorPtr compressor = !madeAhead && ACompressed ? GetCompressor() : IHDBCompressorPtr();
    if (madeAhead) {
      const bool goOn = ReplayProgress(ARow.worker.Log, 0, ARow.worker.Log.size());
      if (AWorkError) std::rethrow_exception(AWorkError);
      if (!goOn) throw EHFBDBCompressError("Stornováno uživatelem");
      stream.WriteBuffer(ARow.content.Bytes().data(), ARow.content.Bytes().size());
    } else if (compressor) {
      // The blob transfer's own steps around the extraction.
      compressor->SetCBProgress(this);
      StepReport(this, ARow.worker, 6, "Zahajuji dekompresi souboru");
      ARow.stored.SetPosition(0);
      compressor->ExtractStream(ARow.stored, stream, "");
      StepReport(this, ARow.worker, 7, "Dekomprese souboru ukončena");
    } else {
      stream.WriteBuffer(ARow.stored.Bytes().data(), ARow.stored.Bytes().size());
    }
  } catch (...) {
    DoProgress(AMsg, fuoLoadBlobEnd, 0);
    throw;
  }
  DoProgress(AMsg, fuoLoadBlobEnd, 0);
  replacement.Commit();
}

void THVIBDACFileUpdate::UpdateRow(TUpdateRun& ARun, TUpdateRow& ARow, std::exception_ptr AWorkError) {
  auto flags = TFileUpdateFlags::FromByte(ARow.flags);
  auto platforms = ARun.usePlatform ? THOSPlatforms::FromByte(ARow.platforms) : THOSPlatforms();
  std::string path = DoDecodeFileName(ARow.storedName);

  bool goOn = true;
  if (OnBeforeLoadFileFromDB) OnBeforeLoadFileFromDB(this, path, goOn, flags, platforms);
  if (!goOn) {
    ++ARun.count;
    return;
  }
  const bool afterRestart = flags.Contains(TFileUpdateFlag::fufAfterRestart);
  const bool afterDisconnect = flags.Contains(TFileUpdateFlag::fufAfterDisconnect);
  const std::string fileName = ExtractFileName(path);
  const std::string shownName = FileNameAsUtf8(fileName).value_or(EscapeInvalidUtf8(fileName));
  DoProgress(Format("Ověřuji soubor \"%s\"", shownName), fuoCheckFile, 0);

  TRowFile local;
  bool missing = false;
  if (!ARun.NeedsWriting(path, flags, ARow.storedHash, local, missing)) return;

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
    }
    if (afterRestart || afterDisconnect) {
      // The placeholder the kept or staged content is meant for.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) RaiseLastOSError(errno, path);
      local.Reset(fd);
    }
  }

  const std::string loadMsg = Format("Načítám \"%s\"", shownName);
  const bool compressed = flags.Contains(TFileUpdateFlag::fufFlexCompress);
  if (afterRestart) {
    const std::string staged = ARun.batch.StagedPathFor(RestartFilesDir(), path);
    ARun.batch.AddMove(staged, path);
    local.Close();
    ARun.HoldStagingFolder(staged);
    TReplacementFile stagedFile(staged);
    THandleStream stream(stagedFile.Handle(), staged);
    LoadRowBlob(ARow, stream, loadMsg, compressed);
    stagedFile.Commit();
  } else if (afterDisconnect) {
    auto content = std::make_unique<TMemoryStream>();
    LoadRowBlob(ARow, *content, loadMsg, compressed);
    content->SetPosition(0);
    // The placeholder is the file that the kept content replaces later, with its mode.
    if (missing) fchmod(local.fd(), NewFileMode(content->Bytes().data(), content->Bytes().size()));
    FAfterDisconnectFiles.emplace_back(path, std::move(content));
  } else {
    local.Close();
    ReplaceRowFile(ARun, ARow, path, loadMsg, compressed, AWorkError);
    DoProgress(Format("Nahrazuji soubor \"%s\"", shownName), fuoReplaceFile, 0);
  }
  ++ARun.count;
}

int32_t THVIBDACFileUpdate::CheckAndUpdateFilesFromDB(const std::string& RootDir, bool AUsePlatform) {
  THVDBFileUpdateBase::CheckAndUpdateFilesFromDB(RootDir, AUsePlatform);
  CheckDatabase();
  ClearAfterDisconnectFiles();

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

  TUpdateRun run;
  run.usePlatform = AUsePlatform;
  CleanUp cleanUp{*this};
  FQuery->SetSQL(GetSelectSQL(AUsePlatform));
  FInternalTransaction->EnsureActive();

  // First pass: the local paths of the rows that will be compared, hashed ahead on all cores.
  // The folders the run may write lose the temporary files that killed runs left there.
  std::vector<std::string> prefetchPaths;
  std::set<std::string> folders;
  if (!RestartFilesDir().empty()) folders.insert(RestartFilesDir());
  FQuery->Open();
  for (; !FQuery->Eof(); FQuery->Next()) {
    const auto flags = TFileUpdateFlags::FromByte(static_cast<uint8_t>(FQuery->Fields(3).AsInteger()));
    try {
      std::string path = DoDecodeFileName(FQuery->Fields(0).AsString());
      folders.insert(ExtractFileDir(path));
      if (flags.Contains(TFileUpdateFlag::fufOnlyIfDoesntExists)) continue;
      if (run.prefetchIndex.emplace(path, prefetchPaths.size()).second) prefetchPaths.push_back(std::move(path));
    } catch (const Exception&) {
      // Reported in order by the walk below.
    }
  }
  FQuery->Close();
  for (const std::string& folder : folders) RemoveStaleTemporaries(folder);
  run.prefetch = std::make_unique<TDigestPrefetch>(prefetchPaths);

  // Second pass: each row's turn (its event, folders, writes and count) comes only after every
  // row before it succeeded, on the caller's thread. Ahead of their turn, rows whose files
  // differ get their stored forms read and small ones decompressed into memory on workers.
  const unsigned threads = UpdateThreads ? UpdateThreads : UsableCores();
  // Each decoding thread may hold a bzip2 decoder and a block of the highest level.
  const uint64_t perWorker = FxcExtractionShape(1, 1, 9).Bytes;
  const unsigned workers =
      threads <= 1 ? 0 : std::clamp<unsigned>(static_cast<unsigned>((kFxcExtractMemoryBudget - kSmallStoredForm) / perWorker), 1, threads);
  const uint64_t budget = kFxcExtractMemoryBudget - workers * perWorker + kAheadContentBudget;
  TOrderedRowWork rows(workers, budget, 4 * workers + 4);
  FQuery->Open();
  for (; !FQuery->Eof(); FQuery->Next()) {
    auto row = std::make_shared<TUpdateRow>();
    row->storedName = FQuery->Fields(0).AsString();
    row->storedHash = FQuery->Fields(1).AsBytes();
    row->blobNull = FQuery->Fields(2).IsNull();
    if (!row->blobNull) row->blobId = FQuery->Fields(2).BlobID();
    row->flags = static_cast<uint8_t>(FQuery->Fields(3).AsInteger());
    if (AUsePlatform) row->platforms = static_cast<uint8_t>(FQuery->Fields(4).AsInteger());
    std::pair<TOrderedRowWork::TWork, uint64_t> ahead;
    if (workers > 0) ahead = PrepareRowAhead(run, row, budget);
    rows.Add(
        std::move(ahead.first), [this, &run, row](std::exception_ptr error) { UpdateRow(run, *row, error); },
        ahead.second);
  }
  rows.FinishAll();
  if (!run.batch.Empty()) run.batch.Write(RestartBatFileName());
  return run.count;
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
