/*
 * Adapts the archive engine held in FFlexCompress to the compressor interface. File lists become
 * an archive written under a temporary name and renamed into place, a stream becomes a one-entry
 * archive, and extraction reverses both. The constructor picks the bzip2 level from physical
 * memory and routes the engine's overall progress to OverallProgress, which reports through
 * ShowProgress and records a refusal in FAborted. Compression and extraction call BeginProgress
 * with their total byte count before the engine's work, and the file operations set
 * FProgressFileName so that the progress text names their archive.
 */
#include "compression/fxc_compressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "compression/archive_names.h"
#include "compression/extraction_destination.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/text_encoding.h"

namespace {

// The archive file for reading; what is not a regular file is no archive of ours.
std::unique_ptr<TFileStream> OpenArchiveFile(const std::string& path) {
  // A null stream means the path could not be opened as a regular file, which is reported with the
  // not-an-archive error rather than an OS error.
  std::unique_ptr<TFileStream> file = TFileStream::OpenRegularFile(path);
  if (!file) throw EHFBDBCompressError(Format("Soubor \"%s\" není archiv .fxc", path));
  return file;
}

// Applies mode and time stored with an entry to its extracted temporary file; an entry with
// neither UnixMode nor the read-only attribute keeps the file's default mode.
void ApplyStoredAttributes(TTemporaryFile& file, const TFxcEntryInfo& entry) {
  const int fd = file.Handle();
  // Permission bits only: set-user-ID and similar bits from an archive are never applied.
  if (entry.UnixMode != 0) file.SetFinalMode(entry.UnixMode & 0777);
  else if (entry.Attributes & kFxcAttrReadOnly) file.SetFinalMode(0444);
  // Zero means no time was stored, so the file keeps its creation time; otherwise access and
  // modification time both become the stored seconds, with nanoseconds zeroed.
  if (entry.ModifiedTime != 0) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(entry.ModifiedTime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::futimens(fd, times);
  }
}

}  // namespace

TFBDBFlexCompressor::TFBDBFlexCompressor(bool AUseRefCount)
    : THDBCompressor(AUseRefCount), FFlexCompress(std::make_unique<TFxcArchive>()) {
  // A machine reporting exactly 1500 MiB gets level 6, and one reporting 500 MiB gets level 1,
  // since both thresholds are strict.
  FFlexCompress->SetCompressionMode(CompressionModeForMemory(PhysicalMemoryMiB()));
  // The handler's return value is the engine's signal to go on, so a refused progress report is
  // how the user's abort reaches the engine.
  FFlexCompress->OnOverallProgress = [this](double percent) { return OverallProgress(percent); };
}

TFBDBFlexCompressor::~TFBDBFlexCompressor() = default;

int TFBDBFlexCompressor::CompressionModeForMemory(uint64_t memoryMiB) {
  if (memoryMiB > 1500) return 9;
  if (memoryMiB > 500) return 6;
  return 1;
}

// The conversion is reversed by GetPassword, so a password such as "Heslo-č" reads back unchanged.
void TFBDBFlexCompressor::SetPassword(const std::string& AValue) { FFlexCompress->SetPassword(Utf8ToAnsi(AValue)); }

std::string TFBDBFlexCompressor::GetPassword() { return AnsiToUtf8(FFlexCompress->Password()); }

std::string TFBDBFlexCompressor::GetCompressType() {
  return Format("%s level %d", "FlexCompress BZIP", FFlexCompress->CompressionMode());
}

bool TFBDBFlexCompressor::OverallProgress(double percent) {
  // The percent is truncated, not rounded: 99.7 is reported as 99, so 100 appears only when the
  // engine reports a full 100.
  const int64_t value = static_cast<int64_t>(std::trunc(percent));
  const std::string text = Format(FCurrentProgressMsg, ExtractFileName(FProgressFileName), value);
  const bool answer = ShowProgress(THDBProgressKind::pkProgress, value, text);
  // Kept so that extraction can tell a user's refusal apart from other failures and remove what it
  // wrote.
  FAborted = !answer;
  return answer;
}

int32_t TFBDBFlexCompressor::GetArchiveFilenames(const std::string& AZipFilename, TStrings* AFileList) {
  // The list is cleared before the archive is opened, so it is empty even when opening or listing
  // throws.
  if (AFileList) AFileList->clear();
  const std::vector<TFxcEntryInfo> entries = FFlexCompress->List(*OpenArchiveFile(AZipFilename), AZipFilename);
  if (AFileList)
    for (const TFxcEntryInfo& entry : entries) AFileList->push_back(entry.Name);
  // The count is returned even when no list is passed.
  return static_cast<int32_t>(entries.size());
}

void TFBDBFlexCompressor::DoCompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                                          const std::string& ARootDir) {
  // With a root and no files the call goes on and writes an archive with no entries.
  if (ARootDir.empty() && AFilenames.empty()) throw Exception("List index out of bounds (0)");
  FProgressFileName = AZipFilename;
  uint64_t total = 0;
  for (const std::string& file : AFilenames) {
    struct stat st {};
    // Files that cannot be stat'ed add nothing to the progress total here; the loop below raises
    // an OS error for them.
    if (::stat(file.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  }
  // Written beside the target and renamed at the end, so no half-written archive ever stands
  // under the archive's name. No fsync: the template has already removed the earlier archive,
  // so there is no older file to keep safe.
  RemoveStaleTemporaries(ExtractFileDir(AZipFilename));
  TTemporaryFile temporary(AZipFilename);
  {
    const std::unique_ptr<TFileStream> out = TFileStream::Duplicate(temporary.Handle(), AZipFilename);
    FFlexCompress->BeginProgress(total);
    FFlexCompress->Create(*out, AZipFilename);
    for (const std::string& file : AFilenames) {
      TFileStream in(file, TFileStream::Mode::fmOpenRead);
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) RaiseLastOSError(errno, file);
      TFxcEntryOptions options;
      // Every entry gets the archive attribute, and read-only is added when the owner's write bit
      // is clear.
      options.Attributes = kFxcAttrArchive | ((st.st_mode & S_IWUSR) ? 0 : kFxcAttrReadOnly);
      // All twelve mode bits are stored, but extraction applies only the nine permission bits.
      options.UnixMode = st.st_mode & 07777;
      options.ModifiedTime = st.st_mtime;
      // For root dir/src and file dir/src/sub/b.dat the name is "sub/b.dat"; without a root it is
      // "b.dat".
      const std::string name = ARootDir.empty() ? ExtractFileName(file) : RelativeEntryName(file, ARootDir);
      FFlexCompress->AddFromStream(StoredFileEntryName(name, file, /*keepBytes=*/true), in, options);
      if (FFlexCompress->Cancelled()) return;  // the temporary file goes; no archive is left
    }
    // Finish runs while the stream still exists, and the block closes that stream before the
    // temporary file is renamed over the target.
    FFlexCompress->Finish();
  }
  temporary.RenameOverTarget();
}

void TFBDBFlexCompressor::DoCompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) {
  const std::string entryName = StoredStreamEntryName(AFilename.empty() ? "stream" : AFilename, /*keepBytes=*/true);
  // Truncating first drops any bytes the destination held before, even when they are longer than
  // the new archive.
  Adest.SetSize(0);
  Adest.SetPosition(0);
  FFlexCompress->BeginProgress(static_cast<uint64_t>(ASrc.Size()));
  FFlexCompress->Create(Adest, StreamArchiveName(Adest));
  FFlexCompress->AddFromStream(entryName, ASrc, TFxcEntryOptions{});
  // A cancelled run skips Finish, so the destination is left without a finished archive.
  if (!FFlexCompress->Cancelled()) FFlexCompress->Finish();
}

void TFBDBFlexCompressor::DoExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) {
  const std::string entryName = AFilename.empty() ? "stream" : AFilename;
  // Archives written before names were stored as text hold a Latin-2 name as its bytes.
  const std::string lookupName = EntryLookupName(entryName);
  const std::string archiveName = StreamArchiveName(ASrc);
  const std::vector<TFxcEntryInfo> entries = FFlexCompress->List(ASrc, archiveName);
  for (const TFxcEntryInfo& entry : entries) {
    // Either spelling of the name matches, and the first matching entry is extracted; an empty
    // name looks only for "stream".
    if (entry.Name != lookupName && entry.Name != entryName) continue;
    FFlexCompress->BeginProgress(entry.Size);
    FFlexCompress->ExtractToStream(ASrc, archiveName, entry, ADest);
    return;
  }
  throw EHFBDBCompressError(Format("V archivu \"%s\" není soubor \"%s\"", archiveName, entryName));
}

int32_t TFBDBFlexCompressor::DoExtractFiles(const std::string& AZipFilename, const std::string& ADestDir,
                                            TStrings* AFileList, const TStrings* AFileMask) {
  FProgressFileName = AZipFilename;
  const std::unique_ptr<TFileStream> file = OpenArchiveFile(AZipFilename);
  TFileStream& archive = *file;
  const std::vector<TFxcEntryInfo> entries = FFlexCompress->List(archive, AZipFilename);

  // Everything is checked before anything is written: passwords and names.
  std::vector<const TFxcEntryInfo*> selected;
  TStrings destinations;
  uint64_t total = 0;
  for (const TFxcEntryInfo& entry : entries) {
    // Only the file-name part of an entry is matched, so "*.TXT" selects "a.txt" and "sub/c.txt".
    if (AFileMask && !IsFileNameMatch(ExtractFileName(entry.Name), *AFileMask, false)) continue;
    // A wrong password for any selected entry ends the call here, before any folder or file is
    // made.
    if (entry.Encrypted && !FFlexCompress->IsFilePasswordValid(archive, entry))
      throw EHFBDBCompressError("Neplatné heslo archivu");
    destinations.push_back(EntryDestinationPath(ADestDir, entry.Name, AZipFilename));
    // The pointer stays valid because entries is never changed after listing; selected[i] pairs
    // with destinations[i].
    selected.push_back(&entry);
    total += entry.Size;
  }

  const auto stagingHolds = PrepareStagingFoldersBeside(destinations);
  const TExtractionDestination destination(ADestDir);
  TStrings written;
  FFlexCompress->BeginProgress(total);
  try {
    for (size_t i = 0; i < selected.size() && !FFlexCompress->Cancelled(); ++i) {
      const std::string& path = destinations[i];
      const TFileDescriptor folder(destination.OpenFolderOf(path, selected[i]->Name, AZipFilename));
      // Each entry is written to a temporary beside its destination, so a failure during
      // decompression leaves an existing file of that name untouched.
      TTemporaryFile temporary(folder.get(), path);
      FFlexCompress->ExtractToStream(archive, AZipFilename, *selected[i],
                                     *TFileStream::Duplicate(temporary.Handle(), path));
      if (FFlexCompress->Cancelled()) break;
      // Attributes are applied only after the data was fully written.
      ApplyStoredAttributes(temporary, *selected[i]);
      temporary.RenameOverTarget();
      written.push_back(path);
    }
  } catch (...) {
    // Only a user's refusal removes the earlier files; other errors keep the entries that were
    // extracted completely.
    if (FAborted)
      for (const std::string& path : written) destination.RemoveFile(path);
    throw;
  }
  if (FAborted || FFlexCompress->Cancelled()) {
    for (const std::string& path : written) destination.RemoveFile(path);
    // A cancelled run reports no files, even those that were extracted completely before the
    // cancel.
    destinations.clear();
  }
  if (AFileList) *AFileList = destinations;
  return static_cast<int32_t>(destinations.size());
}
