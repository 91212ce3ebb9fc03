/*
 * Brings each local file in line with its stored row: digests are compared, then the content
 * replaces the file through a replacement file, is kept in memory for after the disconnect, or is
 * staged in the restart folder with a move line in the restart batch. Some work can be done ahead
 * of a row's turn: digest prefetch, reading the blob into row.stored with its progress recorded in
 * row.readLog, and decompression into a bounded row.content with its progress in row.worker. At
 * the turn recorded progress is replayed to the component and a recorded error rethrown, so
 * reports and failures come in row order.
 */
#include "clientfiles/update_run_fb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "clientfiles/replacement_file.h"
#include "compression/archive_names.h"
#include "compression/fxc_compressor.h"
#include "database/connection/connection_helper.h"
#include "platform/base/exceptions.h"
#include "platform/base/locale_names.h"
#include "platform/base/paths.h"
#include "platform/base/streams.h"
#include "platform/base/utf8_validity.h"
#include "platform/fb/blob.h"

namespace {

// Thrown out of the extraction when a content outgrows its bound (its archive claimed a smaller
// size).
struct TContentTooLarge {};

// Only the first local.size() bytes of the stored hash are compared; a stored value shorter than
// the digest never matches, so the file is written.
bool SameDigest(const TSha512Digest& local, const std::string& stored) {
  return stored.size() >= local.size() && std::memcmp(stored.data(), local.data(), local.size()) == 0;
}

// A step report of the blob transfer: delivered at once to the component, recorded (its answer
// ignored on replay, as the transfer ignores it) for a worker.
void StepReport(IHDBProgress* listener, TRecordingProgress& recorder, int32_t step, const std::string& msg) {
  // Recording is chosen by the listener passed: the row's own recorder logs the step, any other
  // listener gets it now.
  if (listener != &recorder) {
    CBShowProgress(listener, THDBProgressKind::pkMsg, step, msg);
    return;
  }
  // The false marks the answer as not mattering, so ReplayProgress never stops on this entry.
  recorder.Log.push_back(RawProgressEntry(THDBProgressKind::pkMsg, step, msg, false));
}

}  // namespace

size_t TBoundedMemoryStream::Write(const void* buffer, size_t count) {
  // Checked before writing, so content never grows past the bound; with a bound of 100 at position
  // 90, a 20-byte write throws.
  if (static_cast<uint64_t>(Position()) + count > bound_) throw TContentTooLarge{};
  return TMemoryStream::Write(buffer, count);
}

THVIBDACFileUpdate::TUpdateRun::TUpdateRun(THVIBDACFileUpdate& store, bool usePlatform)
    : store_(store), usePlatform_(usePlatform) {}

void THVIBDACFileUpdate::TUpdateRun::PrefetchDigestOf(std::string path) {
  // A path already added keeps its first index and is not queued again, so each index names one
  // path.
  if (prefetchIndex_.emplace(path, prefetchPaths_.size()).second) prefetchPaths_.push_back(std::move(path));
}

void THVIBDACFileUpdate::TUpdateRun::StartPrefetch() {
  // The collected paths move into the prefetch; prefetchIndex_ still maps each path to its
  // position among them.
  prefetch_ = std::make_unique<TDigestPrefetch>(std::move(prefetchPaths_));
}

void THVIBDACFileUpdate::TUpdateRun::WriteRestartBatch() {
  // With no move line no batch file is written.
  if (!batch_.Empty()) batch_.Write(store_.RestartBatFileName());
}

bool THVIBDACFileUpdate::TUpdateRun::NeedsWriting(const std::string& path, TFileUpdateFlags flags,
                                                  const std::string& storedHash, TFileDescriptor& local,
                                                  bool& missing) {
  struct stat st {};
  // Any stat failure counts as missing, not only a path that does not exist.
  missing = stat(path.c_str(), &st) != 0;
  // A missing file is written unless fufOnlyIfExists is set.
  if (missing) return !flags.Contains(TFileUpdateFlag::fufOnlyIfExists);
  if (flags.Contains(TFileUpdateFlag::fufOnlyIfDoesntExists)) return false;
  // The descriptor is handed back in `local`, and the digest is read from this same descriptor.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) RaiseLastOSError(errno, path);
  local = TFileDescriptor(fd);
  std::optional<TSha512Digest> digest;
  // A prefetched digest is taken for the open descriptor; when Take gives none the file is hashed
  // here.
  if (auto found = prefetchIndex_.find(path); found != prefetchIndex_.end())
    digest = prefetch_->Take(found->second, local.get());
  if (!digest) digest = Sha512OfFile(local.get(), path);
  return !SameDigest(*digest, storedHash);
}

void THVIBDACFileUpdate::TUpdateRun::HoldStagingFolder(const std::string& target) {
  // try_emplace makes a hold only the first time a folder is met, with the map's key as its path.
  auto [hold, added] = stagingHolds_.try_emplace(ExtractFileDir(target));
  if (added) hold->second = std::make_unique<TStagingFolderHold>(hold->first);
}

// --- ahead of the turn ----------------------------------------------------------------------

bool THVIBDACFileUpdate::TUpdateRun::NeedsWritingAhead(const TUpdateRow& row) {
  // Any failure here means only "not needed ahead"; the turn repeats the check and raises it
  // there.
  try {
    TFileDescriptor local;
    bool missing = false;
    return NeedsWriting(store_.DoDecodeFileName(row.storedName), TFileUpdateFlags::FromByte(row.flags),
                        row.storedHash, local, missing);
  } catch (const std::exception&) {
    return false;
  }
}

bool THVIBDACFileUpdate::TUpdateRun::ReadStoredFormAhead(TUpdateRow& row) {
  // While FProgressLog points at the row's log, the store's reports are recorded there; it is
  // reset before returning.
  store_.FProgressLog = &row.readLog;
  try {
    ReadRowBlob(row, row.stored, nullptr);
  } catch (...) {
    // The error is kept, not thrown; storedRead is still set, so the turn replays the log and
    // rethrows instead of reading again.
    row.readError = std::current_exception();
  }
  store_.FProgressLog = nullptr;
  row.storedRead = true;
  return !row.readError;
}

std::optional<uint64_t> THVIBDACFileUpdate::TUpdateRun::PrepareDecompressionAhead(TUpdateRow& row,
                                                                                  uint64_t maxContentBytes) {
  row.contentCompressed = TFileUpdateFlags::FromByte(row.flags).Contains(TFileUpdateFlag::fufFlexCompress);
  IHDBCompressorPtr compressor = row.contentCompressed ? store_.GetCompressor() : IHDBCompressorPtr();
  auto* flex = dynamic_cast<TFBDBFlexCompressor*>(compressor.get());
  // Only the flex compressor is prepared ahead; nullopt leaves decompression to the row's turn.
  if (!flex) return std::nullopt;
  // The content's size, from the archive's entry: a damaged archive says so at the row's turn.
  std::optional<uint64_t> contentSize;
  try {
    row.stored.SetPosition(0);
    for (const TFxcEntryInfo& entry : flex->FlexCompress().List(row.stored, StreamArchiveName(row.stored)))
      if (entry.Name == "stream") contentSize = entry.Size;
  } catch (const std::exception&) {
    contentSize.reset();
  }
  // A content whose size could not be read, or larger than the limit, is left to the turn.
  if (!contentSize || *contentSize > maxContentBytes) return std::nullopt;
  // The bound stops an archive whose entry understates its size from growing past the limit; the
  // reserve uses the claimed size.
  row.content.SetBound(maxContentBytes);
  row.content.Reserve(static_cast<size_t>(*contentSize));
  // Extraction ahead runs on one thread and reports into the row's recorder, not to the store.
  flex->FlexCompress().SetThreads(1);
  compressor->SetCBProgress(&row.worker);
  row.compressor = compressor;
  return contentSize;
}

void THVIBDACFileUpdate::TUpdateRun::DecompressAhead(TUpdateRow& row) {
  StepReport(&row.worker, row.worker, 6, "Zahajuji dekompresi souboru");
  row.stored.SetPosition(0);
  try {
    row.compressor->ExtractStream(row.stored, row.content, "");
  } catch (const TContentTooLarge&) {
    // An outgrown content drops its log and bytes; contentReady stays false, so ReplaceRowFile
    // extracts again at the turn.
    row.worker.Log.clear();
    row.content.Clear();
    return;
  }
  StepReport(&row.worker, row.worker, 7, "Dekomprese souboru ukončena");
  // Set only after a whole extraction; any other exception leaves without setting it.
  row.contentReady = true;
}

// --- the turn -------------------------------------------------------------------------------

void THVIBDACFileUpdate::TUpdateRun::ReadRowBlob(const TUpdateRow& row, TStream& dest, IHDBCompressor* compressor) {
  // Counted for every blob read, ahead or at the turn.
  ++store_.FBlobsRead;
  TIBCBlob blob(store_.FDatabase, store_.FInternalTransaction.get());
  blob.ID = row.blobId;
  // Every call in this file passes a null compressor, so the blob is loaded as stored and
  // decompressed separately.
  TIBCConnectionHelper(*store_.FDatabase).LoadBlobToStream(blob, row.blobNull, dest, &store_, compressor);
}

void THVIBDACFileUpdate::TUpdateRun::ExtractRowContent(TUpdateRow& row, IHDBCompressor& compressor, TStream& dest) {
  // At the turn the compressor reports to the store, and the step reports go straight to it, since
  // &store_ is not the recorder.
  compressor.SetCBProgress(&store_);
  StepReport(&store_, row.worker, 6, "Zahajuji dekompresi souboru");
  row.stored.SetPosition(0);
  compressor.ExtractStream(row.stored, dest, "");
  StepReport(&store_, row.worker, 7, "Dekomprese souboru ukončena");
}

void THVIBDACFileUpdate::TUpdateRun::LoadRowBlob(TUpdateRow& row, TStream& dest, const std::string& msg,
                                                 bool compressed) {
  store_.CheckDatabase();
  IHDBCompressorPtr compressor = compressed ? store_.GetCompressor() : IHDBCompressorPtr();
  store_.DoProgress(msg, fuoLoadBlobStart, 0);
  // The load end is reported on failure too before the error is passed on.
  try {
    if (compressor) {
      // A compressed blob is read whole into row.stored first and extracted from there into dest.
      ReadRowBlob(row, row.stored, nullptr);
      ExtractRowContent(row, *compressor, dest);
    } else {
      ReadRowBlob(row, dest, nullptr);
    }
  } catch (...) {
    store_.DoProgress(msg, fuoLoadBlobEnd, 0);
    throw;
  }
  store_.DoProgress(msg, fuoLoadBlobEnd, 0);
}

bool THVIBDACFileUpdate::TUpdateRun::ReplayProgress(const TProgressLog& log) {
  // Recording is switched off so replayed entries are not recorded again, and restored afterwards.
  TProgressLog* recording = store_.FProgressLog;
  store_.FProgressLog = nullptr;
  bool goOn = true;
  for (size_t i = 0; i < log.size() && goOn; ++i) {
    const TProgressEntry& entry = log[i];
    // Entries not raw go through DoProgress; raw ones through ShowProgress, and only a refusal on
    // an entry whose answer matters ends the replay with false.
    if (!entry.Raw)
      store_.DoProgress(entry.Msg, entry.Type, entry.Progress);
    else if (!store_.ShowProgress(entry.Kind, entry.Data, entry.Msg) && entry.AnswerMatters)
      goOn = false;
  }
  store_.FProgressLog = recording;
  return goOn;
}

void THVIBDACFileUpdate::TUpdateRun::ReplaceRowFile(TUpdateRow& row, const std::string& path, const std::string& msg,
                                                    bool compressed, std::exception_ptr workError) {
  store_.DoProgress(msg, fuoLoadBlobStart, 0);
  try {
    if (!row.storedRead) {
      ReadRowBlob(row, row.stored, nullptr);
    } else {
      // Progress of the read ahead is replayed before its error is rethrown.
      ReplayProgress(row.readLog);
      if (row.readError) std::rethrow_exception(row.readError);
    }
  } catch (...) {
    store_.DoProgress(msg, fuoLoadBlobEnd, 0);
    throw;
  }
  // The folder hold is taken before the replacement file is made in it.
  HoldStagingFolder(path);
  TReplacementFile replacement(path);
  // Writes go through a stream duplicated from the replacement's handle; a throw skips Commit
  // below.
  const std::unique_ptr<TFileStream> file = TFileStream::Duplicate(replacement.Handle(), replacement.Target());
  TStream& stream = *file;
  try {
    // Work ahead is used only when prepared for the same compression flag and either finished or
    // failed; an outgrown content has neither and is extracted again here.
    const bool madeAhead = row.compressor && row.contentCompressed == compressed && (row.contentReady || workError);
    IHDBCompressorPtr compressor = !madeAhead && compressed ? store_.GetCompressor() : IHDBCompressorPtr();
    if (madeAhead) {
      const bool goOn = ReplayProgress(row.worker.Log);
      // A worker's error is rethrown after its progress; a refusal during the replay stops the row
      // with the cancel error.
      if (workError) std::rethrow_exception(workError);
      if (!goOn) throw EHFBDBCompressError("Stornováno uživatelem");
      stream.WriteBuffer(row.content.Bytes().data(), row.content.Bytes().size());
    } else if (compressor) {
      ExtractRowContent(row, *compressor, stream);
    } else {
      // Uncompressed, the bytes already read are written as they are.
      stream.WriteBuffer(row.stored.Bytes().data(), row.stored.Bytes().size());
    }
  } catch (...) {
    store_.DoProgress(msg, fuoLoadBlobEnd, 0);
    throw;
  }
  store_.DoProgress(msg, fuoLoadBlobEnd, 0);
  // Committed only after no step threw and the load end was reported.
  replacement.Commit();
}

void THVIBDACFileUpdate::TUpdateRun::UpdateRow(TUpdateRow& row, std::exception_ptr workError) {
  auto flags = TFileUpdateFlags::FromByte(row.flags);
  auto platforms = usePlatform_ ? THOSPlatforms::FromByte(row.platforms) : THOSPlatforms();
  std::string path = store_.DoDecodeFileName(row.storedName);

  bool goOn = true;
  // The handler may clear goOn; the row then counts as done without being checked.
  if (store_.OnBeforeLoadFileFromDB) store_.OnBeforeLoadFileFromDB(&store_, path, goOn, flags, platforms);
  if (!goOn) {
    ++count_;
    return;
  }
  const bool afterRestart = flags.Contains(TFileUpdateFlag::fufAfterRestart);
  const bool afterDisconnect = flags.Contains(TFileUpdateFlag::fufAfterDisconnect);
  const std::string fileName = ExtractFileName(path);
  // The file name is shown as UTF-8 where it is text, with control characters escaped.
  const std::string shownName = EscapeForMessage(FileNameAsUtf8(fileName).value_or(fileName));
  store_.DoProgress(Format("Ověřuji soubor \"%s\"", shownName), fuoCheckFile, 0);

  TFileDescriptor local;
  bool missing = false;
  // An unchanged file, or one the flags leave alone, returns without being counted.
  if (!NeedsWriting(path, flags, row.storedHash, local, missing)) return;

  if (afterRestart) {
    // Every path of the move line is checked before anything of the row is written.
    if (store_.RestartFilesDir().empty()) store_.RaiseError("Adresář pro soubory po restartu (RestartFilesDir) není nastaven");
    // The local path, the staged path and the batch file path all become words of the batch's
    // lines.
    for (const std::string& word :
         {path, IncludeTrailingPathDelimiter(store_.RestartFilesDir()) + fileName, store_.RestartBatFileName()})
      if (!IsBatchSafePath(word)) store_.RaiseErrorFmt("Chybná název souboru:\r\n%s", EscapeForMessage(word));
  }
  if (missing) {
    const std::string dir = ExtractFileDir(path);
    if (!dir.empty()) {
      std::error_code error;
      std::filesystem::create_directories(dir, error);
      // Without an error the folder exists; with one it may still have been made by another.
      if (error && !std::filesystem::is_directory(dir)) RaiseLastOSError(error.value(), dir);
    }
    // A plain replacement needs no placeholder; it is made only for kept or staged content.
    if (afterRestart || afterDisconnect) {
      // The placeholder the kept or staged content is meant for.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) RaiseLastOSError(errno, path);
      local = TFileDescriptor(fd);
    }
  }

  const std::string loadMsg = Format("Načítám \"%s\"", shownName);
  const bool compressed = flags.Contains(TFileUpdateFlag::fufFlexCompress);
  if (afterRestart) {
    // The move line is added before the content is loaded.
    const std::string staged = batch_.StagedPathFor(store_.RestartFilesDir(), path);
    batch_.AddMove(staged, path);
    local = TFileDescriptor();
    HoldStagingFolder(staged);
    TReplacementFile stagedFile(staged);
    // The blob is loaded through a stream duplicated from the staged replacement's handle and
    // committed only if loading returns.
    LoadRowBlob(row, *TFileStream::Duplicate(stagedFile.Handle(), staged), loadMsg, compressed);
    stagedFile.Commit();
  } else if (afterDisconnect) {
    auto content = std::make_unique<TMemoryStream>();
    LoadRowBlob(row, *content, loadMsg, compressed);
    content->SetPosition(0);
    // The placeholder is the file that the kept content replaces later, with its mode.
    if (missing) fchmod(local.get(), NewFileMode(content->Bytes().data(), content->Bytes().size()));
    // The store holds the path and content until after the disconnect.
    store_.FAfterDisconnectFiles.emplace_back(path, std::move(content));
  } else {
    // The local descriptor is closed before the file is replaced.
    local = TFileDescriptor();
    ReplaceRowFile(row, path, loadMsg, compressed, workError);
    store_.DoProgress(Format("Nahrazuji soubor \"%s\"", shownName), fuoReplaceFile, 0);
  }
  // Written rows and rows the handler skipped are counted; unchanged ones are not.
  ++count_;
}
