#include "compression/sevenzip_compressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "compression/archive_library.h"
#include "compression/archive_names.h"
#include "compression/extraction_destination.h"
#include "compression/zip_directory.h"
#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/base/thread_locale.h"

namespace {

constexpr size_t kChunkSize = 256 * 1024;

std::string NamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void RaiseDamaged(const std::string& archiveName) {
  throw EHFBDBCompressError(Format("Archiv \"%s\" je poškozený nebo neúplný", archiveName));
}

// A .zip of no entries: its end record alone ("PK\5\6", disk numbers, entry counts, directory
// size and offset all zero, then the comment's length and the comment), as our writer makes it for
// an empty folder. The seekable reader, which finds entries through the central directory, does
// not recognise it.
bool IsEmptyZip(TStream& source) {
  constexpr int64_t kEndRecordSize = 22;
  const int64_t size = source.Seek(0, TSeekOrigin::soEnd);
  source.SetPosition(0);
  if (size < kEndRecordSize || size > kEndRecordSize + 0xFFFF) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  const bool complete = source.Read(bytes.data(), bytes.size()) == bytes.size();
  source.SetPosition(0);
  if (!complete || bytes.compare(0, 4, "PK\5\6") != 0) return false;
  for (size_t i = 4; i < 20; ++i)
    if (bytes[i] != '\0') return false;
  const size_t commentLength = static_cast<unsigned char>(bytes[20]) | static_cast<unsigned char>(bytes[21]) << 8;
  return static_cast<int64_t>(commentLength) == size - kEndRecordSize;
}

// The bridge between the archive library's callbacks and a TStream. Exceptions never cross the
// library: they are kept and rethrown once the library call returns. An abandoned bridge touches
// neither the stream nor the kept error: it fails reads and seeks, and takes writes in without
// storing them, so that the library's clean-up still runs to its end (and frees what it holds).
struct StreamBridge {
  TStream* stream = nullptr;
  std::vector<char> buffer = std::vector<char>(kChunkSize);
  std::exception_ptr error;
  bool abandoned = false;

  static la_ssize_t Write(archive*, void* data, const void* bytes, size_t size) {
    auto* self = static_cast<StreamBridge*>(data);
    if (self->abandoned) return static_cast<la_ssize_t>(size);
    try {
      self->stream->WriteBuffer(bytes, size);
      return static_cast<la_ssize_t>(size);
    } catch (...) {
      self->error = std::current_exception();
      return -1;
    }
  }
  static la_ssize_t Read(archive*, void* data, const void** bytes) {
    auto* self = static_cast<StreamBridge*>(data);
    if (self->abandoned) return -1;
    try {
      *bytes = self->buffer.data();
      return static_cast<la_ssize_t>(self->stream->Read(self->buffer.data(), self->buffer.size()));
    } catch (...) {
      self->error = std::current_exception();
      return -1;
    }
  }
  static la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<StreamBridge*>(data);
    if (self->abandoned) return ARCHIVE_FATAL;
    try {
      const TSeekOrigin origin = whence == SEEK_SET   ? TSeekOrigin::soBeginning
                                 : whence == SEEK_CUR ? TSeekOrigin::soCurrent
                                                      : TSeekOrigin::soEnd;
      return self->stream->Seek(offset, origin);
    } catch (...) {
      self->error = std::current_exception();
      return ARCHIVE_FATAL;
    }
  }
};

// One archive handle of the library, the bridge its callbacks reach, and the UTF-8 thread locale
// the library converts entry names with (it builds its converters on first use, so the locale
// has to hold for the handle's whole life). Freeing a writer that was not closed flushes through
// the bridge: the bridge is therefore abandoned first, so that after a failure the flush neither
// reaches a stream that may be gone nor replaces the error on its way to the caller.
class ArchiveSession {
 public:
  ArchiveSession(const TArchiveLibrary& lib, TStream& stream, bool writing)
      : lib_(lib), writing_(writing), handle_(writing ? lib.archive_write_new() : lib.archive_read_new()) {
    bridge_.stream = &stream;
  }
  ~ArchiveSession() {
    bridge_.abandoned = true;
    if (writing_) lib_.archive_write_free(handle_);
    else lib_.archive_read_free(handle_);
  }
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;
  archive* get() const { return handle_; }
  StreamBridge* bridge() { return &bridge_; }

  // The entry a reader works on, for the text of its failure.
  void SetEntry(archive_entry* entry) { encryptedEntry_ = entry && lib_.archive_entry_is_encrypted(entry) != 0; }

  // The next entry's header of a reader, which becomes the entry it works on; null at the end of
  // the archive. A failure raises (Raise).
  archive_entry* NextHeader(const std::string& archiveName) {
    archive_entry* header = nullptr;
    SetEntry(nullptr);
    const int rc = lib_.archive_read_next_header(handle_, &header);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc < ARCHIVE_WARN) Raise(archiveName);
    SetEntry(header);
    return header;
  }

  // The one place where the library's failures become exceptions: the stream's own error when
  // one was kept. A read fails for the password of an enciphered entry, or else on a damaged or
  // incomplete archive (the library's English texts name the format's structures). A write
  // gives the library's text with the system's reason. Both name the archive.
  [[noreturn]] void Raise(const std::string& archiveName) const {
    if (bridge_.error) std::rethrow_exception(bridge_.error);
    if (!writing_) {
      if (encryptedEntry_) throw EHFBDBCompressError("Neplatné heslo archivu");
      RaiseDamaged(archiveName);
    }
    const char* text = lib_.archive_error_string(handle_);
    if (!text || !*text) text = "zápis archivu selhal";
    std::string message = Format("Archiv \"%s\": %s", archiveName, text);
    const int code = lib_.archive_errno(handle_);
    if (writing_ && code > 0) message += Format(" (%s)", SysErrorMessage(code));
    throw EHFBDBCompressError(message);
  }

 private:
  ScopedUtf8CType utf8_;
  const TArchiveLibrary& lib_;
  bool writing_;
  bool encryptedEntry_ = false;
  StreamBridge bridge_;
  archive* handle_;
};

// Opens a reader session on its stream: .7z and .zip, with the password when one is set.
void OpenForReading(const TArchiveLibrary& lib, ArchiveSession& a, const std::string& password,
                    const std::string& archiveName) {
  lib.archive_read_support_format_7zip(a.get());
  // The seekable zip reader only: it reads the central directory, so that a zip cut anywhere is
  // damaged (the streaming reader would take the entries before the cut as the whole archive).
  lib.archive_read_support_format_zip_seekable(a.get());
  // A zip entry without the UTF-8 flag holds its name in its maker's DOS code page: CP852 for
  // the Czech locale these programs serve. Entries with the flag stay UTF-8.
  if (lib.archive_read_set_options(a.get(), "zip:hdrcharset=CP852") != ARCHIVE_OK) a.Raise(archiveName);
  if (!password.empty()) lib.archive_read_add_passphrase(a.get(), password.c_str());
  lib.archive_read_set_read_callback(a.get(), &StreamBridge::Read);
  lib.archive_read_set_seek_callback(a.get(), &StreamBridge::Seek);
  lib.archive_read_set_callback_data(a.get(), a.bridge());
  if (lib.archive_read_open1(a.get()) != ARCHIVE_OK) a.Raise(archiveName);
}

// The archive file for reading; what is not a regular file is no archive of ours.
std::unique_ptr<TFileStream> OpenArchiveFile(const std::string& path) {
  std::unique_ptr<TFileStream> file = TFileStream::OpenRegularFile(path);
  if (!file) RaiseDamaged(path);
  return file;
}

class EntryHandle {
 public:
  explicit EntryHandle(const TArchiveLibrary& lib) : lib_(lib), entry_(lib.archive_entry_new()) {}
  ~EntryHandle() { lib_.archive_entry_free(entry_); }
  EntryHandle(const EntryHandle&) = delete;
  EntryHandle& operator=(const EntryHandle&) = delete;
  archive_entry* get() const { return entry_; }

 private:
  const TArchiveLibrary& lib_;
  archive_entry* entry_;
};

}  // namespace

struct THDBJclSevenZipCompressor::Entry {
  std::string name;  // packed name as stored
  bool nameUnreadable = false;  // the library could not read the name; `name` holds its bytes
  int64_t size = 0;
  bool isDirectory = false;
  unsigned perm = 0;
  int64_t mtime = 0;
};

THDBJclSevenZipCompressor::THDBJclSevenZipCompressor(bool AUseRefCount) : THDBCompressor(AUseRefCount) {
  FTotalSize = 0;
  InitOperation();
}

THDBJclSevenZipCompressor::~THDBJclSevenZipCompressor() = default;

void THDBJclSevenZipCompressor::Set7zdllName(const std::string& AName, bool ARaiseIfNotExists) {
  if (ARaiseIfNotExists && ::access(AName.c_str(), F_OK) != 0)
    throw Exception(Format("Soubor \"%s\" neexistuje", AName));
  SetArchiveLibraryName(AName);
}

std::string THDBJclSevenZipCompressor::Get7zdllName() { return ArchiveLibraryName(); }

int THDBJclSevenZipCompressor::CompressionLevelForMemory(uint64_t memoryMiB) {
  if (memoryMiB > 2000) return 7;
  if (memoryMiB > 1000) return 4;
  return 1;
}

void THDBJclSevenZipCompressor::CancelOperation() {
  THDBCompressor::CancelOperation();
  if (FOperationOpen) FCancelRequested = true;
}

void THDBJclSevenZipCompressor::CheckCancelled() {
  if (FCancelRequested) throw EHFBDBCompressError("Stornováno uživatelem");
}

void THDBJclSevenZipCompressor::CompressProgress(int64_t value, int64_t total) {
  if (FTotalSize == 0) FTotalSize = total;
  const int64_t step = total / 100;
  if (step <= 0) return;
  if (FLastCompressValue + step >= value) return;
  const int64_t percent = value / step;
  FLastCompressValue = value;
  const std::string text = Format(FCurrentProgressMsg, NamePart(FArchiveFilename), percent);
  FAborted = !ShowProgress(THDBProgressKind::pkProgress, percent, text);
}

void THDBJclSevenZipCompressor::ExtractProgress(int64_t value, int64_t total) {
  if (FTotalSize == 0) FTotalSize = total;
  const int64_t percent = total <= 100 ? 0 : value / (total / 100);
  const std::string text = Format(FCurrentProgressMsg, NamePart(FArchiveFilename), percent);
  FAborted = !ShowProgress(THDBProgressKind::pkProgress, percent, text);
}

void THDBJclSevenZipCompressor::WriteArchive(TStream& dest, const std::string& archiveName,
                                             const std::vector<std::string>& names,
                                             const std::vector<TStream*>& sources,
                                             const std::vector<std::string>& files) {
  if (GetArchiveFormat() == TArchiveFormat::SevenZip && !FPassword.empty())
    throw EHFBDBCompressError("Archivy .7z nelze zašifrovat heslem: knihovna archivů šifrování .7z nepodporuje");
  const TArchiveLibrary& lib = ArchiveLibrary();
  // Declared before the session: after a failed write the library may still hold a pointer into
  // the data it was given, and finishes with it when the session frees the writer.
  std::vector<char> buffer(kChunkSize);
  ArchiveSession a(lib, dest, true);
  const bool sevenZip = GetArchiveFormat() == TArchiveFormat::SevenZip;
  const int level = CompressionLevelForMemory(PhysicalMemoryMiB());
  const std::string options = Format(sevenZip ? "7zip:compression-level=%d" : "zip:compression-level=%d", level);
  if ((sevenZip ? lib.archive_write_set_format_7zip(a.get()) : lib.archive_write_set_format_zip(a.get())) != ARCHIVE_OK ||
      lib.archive_write_set_options(a.get(), options.c_str()) != ARCHIVE_OK)
    a.Raise(archiveName);
  if (!FPassword.empty()) {
    // Never a plaintext archive when a password was asked for.
    if (lib.archive_write_set_options(a.get(), "zip:encryption=aes256") != ARCHIVE_OK ||
        lib.archive_write_set_passphrase(a.get(), FPassword.c_str()) != ARCHIVE_OK)
      a.Raise(archiveName);
  }
  lib.archive_write_set_bytes_per_block(a.get(), static_cast<int>(kChunkSize));
  lib.archive_write_set_bytes_in_last_block(a.get(), 1);
  if (lib.archive_write_open(a.get(), a.bridge(), nullptr, &StreamBridge::Write, nullptr) != ARCHIVE_OK)
    a.Raise(archiveName);

  int64_t total = 0;
  std::vector<int64_t> sizes;
  for (TStream* source : sources) {
    sizes.push_back(source->Size() - source->Position());
    total += sizes.back();
  }
  int64_t done = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    EntryHandle entry(lib);
    lib.archive_entry_set_pathname_utf8(entry.get(), names[i].c_str());
    lib.archive_entry_set_size(entry.get(), sizes[i]);
    lib.archive_entry_set_filetype(entry.get(), AE_IFREG);
    struct stat st {};
    if (!files[i].empty() && ::stat(files[i].c_str(), &st) == 0) {
      lib.archive_entry_set_perm(entry.get(), st.st_mode & 0777);
      lib.archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
    } else {
      lib.archive_entry_set_perm(entry.get(), 0644);
      lib.archive_entry_set_mtime(entry.get(), ::time(nullptr), 0);
    }
    if (lib.archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      a.Raise(archiveName);
    int64_t left = sizes[i];
    while (left > 0) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      sources[i]->ReadBuffer(buffer.data(), chunk);
      if (lib.archive_write_data(a.get(), buffer.data(), chunk) < 0) a.Raise(archiveName);
      left -= static_cast<int64_t>(chunk);
      done += static_cast<int64_t>(chunk);
      CompressProgress(done, total);
      CheckCancelled();
    }
    if (lib.archive_write_finish_entry(a.get()) != ARCHIVE_OK) a.Raise(archiveName);
  }
  if (lib.archive_write_close(a.get()) != ARCHIVE_OK) a.Raise(archiveName);
  CompressProgress(FTotalSize, FTotalSize);
}

class THDBJclSevenZipCompressor::OperationScope {
 public:
  OperationScope(THDBJclSevenZipCompressor& owner, std::string archiveName) : owner_(owner) {
    owner_.FTotalSize = owner_.FLastCompressValue = 0;
    owner_.FCancelRequested = false;
    owner_.FArchiveFilename = std::move(archiveName);
    owner_.FOperationOpen = true;
  }
  ~OperationScope() {
    owner_.FTotalSize = 0;
    owner_.FArchiveFilename.clear();
    owner_.FOperationOpen = false;
    owner_.FOpenArchiveNames.clear();
  }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  THDBJclSevenZipCompressor& owner_;
};

void THDBJclSevenZipCompressor::DoCompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                                                const std::string& ARootDir) {
  const OperationScope compression(*this, AZipFilename);
  // The root is read up to its last delimiter: "/x/data" stores "data/...", "/x/data/" stores "...".
  std::vector<std::string> names;
  std::vector<std::unique_ptr<TFileStream>> streams;
  std::vector<TStream*> sources;
  for (const std::string& file : AFilenames) {
    const std::string name =
        ARootDir.empty() ? ExtractFileName(file) : RelativeEntryName(file, ExtractFilePath(ARootDir));
    names.push_back(StoredFileEntryName(name, file, /*keepBytes=*/false));
    streams.push_back(std::make_unique<TFileStream>(file, TFileStream::Mode::fmOpenRead));
    sources.push_back(streams.back().get());
  }
  // Written beside the target and renamed at the end, so no half-written archive ever stands
  // under the archive's name. No fsync: the template has already removed the earlier archive,
  // so there is no older file to keep safe.
  RemoveStaleTemporaries(ExtractFileDir(AZipFilename));
  TTemporaryFile temporary(AZipFilename);
  WriteArchive(*TFileStream::Duplicate(temporary.Handle(), AZipFilename), AZipFilename, names, sources, AFilenames);
  temporary.RenameOverTarget();
}

void THDBJclSevenZipCompressor::DoCompressStream(TStream& ASrc, TStream& Adest, const std::string& AFilename) {
  const std::string sourceName = ASrc.FileName();
  const OperationScope compression(*this, sourceName.empty() ? "stream" : sourceName);
  // The archive library cannot hold an empty name: its zip writer refuses the entry, and its 7z
  // writer makes an archive that its reader calls damaged.
  if (AFilename.empty()) throw EHFBDBCompressError("Jméno položky archivu nesmí být prázdné");
  const std::string name = StoredStreamEntryName(AFilename, /*keepBytes=*/false);
  Adest.SetSize(0);
  Adest.SetPosition(0);
  WriteArchive(Adest, "stream", {name}, {&ASrc}, {std::string()});
}

std::vector<THDBJclSevenZipCompressor::Entry> THDBJclSevenZipCompressor::ListEntries(TStream& source,
                                                                                     const std::string& archiveName) {
  const TArchiveLibrary& lib = ArchiveLibrary();
  if (IsEmptyZip(source)) return {};
  ArchiveSession a(lib, source, false);
  OpenForReading(lib, a, FPassword, archiveName);
  std::vector<Entry> entries;
  std::optional<std::vector<std::string>> storedNames;  // read when the library gives no name
  for (size_t headerIndex = 0;; ++headerIndex) {
    archive_entry* header = a.NextHeader(archiveName);
    if (!header) break;
    const unsigned type = lib.archive_entry_filetype(header);
    if (type == AE_IFREG || type == AE_IFDIR) {
      Entry e;
      const char* name = lib.archive_entry_pathname_utf8(header);
      if (!name) name = lib.archive_entry_pathname(header);
      e.name = name ? name : "";
      // A zip entry flagged UTF-8 whose bytes are not UTF-8 has no name for the library: its
      // stored bytes, which extraction refuses showing them.
      if (!name) {
        if (!storedNames) storedNames = ZipCentralDirectoryNames(source);
        if (headerIndex < storedNames->size()) e.name = (*storedNames)[headerIndex];
        e.nameUnreadable = true;
      }
      e.isDirectory = type == AE_IFDIR;
      e.size = lib.archive_entry_size_is_set(header) ? lib.archive_entry_size(header) : 0;
      e.perm = static_cast<unsigned>(lib.archive_entry_perm(header));
      e.mtime = lib.archive_entry_mtime_is_set(header) ? lib.archive_entry_mtime(header) : 0;
      entries.push_back(std::move(e));
    }
    if (lib.archive_read_data_skip(a.get()) != ARCHIVE_OK) a.Raise(archiveName);
  }
  return entries;
}

void THDBJclSevenZipCompressor::ExtractEntries(TStream& source, const std::string& archiveName,
                                               const std::vector<Entry>& entries, const std::vector<bool>& selected,
                                               const std::vector<std::string>& paths,
                                               const TExtractionDestination* destination, TStream* dest) {
  const TArchiveLibrary& lib = ArchiveLibrary();
  int64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (selected[i] && !entries[i].isDirectory) total += entries[i].size;

  source.SetPosition(0);
  ArchiveSession a(lib, source, false);
  OpenForReading(lib, a, FPassword, archiveName);

  std::vector<char> buffer(kChunkSize);
  int64_t done = 0;
  // Copies the current entry's data to `out`, reporting the progress after every chunk.
  const auto copyEntryData = [&](TStream& out) {
    for (;;) {
      const la_ssize_t n = lib.archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n < 0) a.Raise(archiveName);
      if (n == 0) break;
      out.WriteBuffer(buffer.data(), static_cast<size_t>(n));
      done += n;
      ExtractProgress(done, total);
      CheckCancelled();
    }
  };
  size_t index = 0;
  while (index < entries.size()) {
    archive_entry* header = a.NextHeader(archiveName);
    if (!header) break;
    const unsigned type = lib.archive_entry_filetype(header);
    if (type != AE_IFREG && type != AE_IFDIR) continue;  // not listed, never written
    const size_t i = index++;
    if (!selected[i]) continue;
    const Entry& e = entries[i];
    if (dest) {
      if (!e.isDirectory) copyEntryData(*dest);
      continue;
    }
    const std::string& path = paths[i];
    if (e.isDirectory) {
      destination->MakeFolder(path, e.name, archiveName);
      continue;
    }
    const TFileDescriptor folder(destination->OpenFolderOf(path, e.name, archiveName));
    TTemporaryFile temporary(folder.get(), path);
    copyEntryData(*TFileStream::Duplicate(temporary.Handle(), path));
    if (e.perm != 0) temporary.SetFinalMode(e.perm & 0777);
    if (e.mtime != 0) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(e.mtime);
      times[0].tv_nsec = times[1].tv_nsec = 0;
      ::futimens(temporary.Handle(), times);
    }
    temporary.RenameOverTarget();
  }
  ExtractProgress(FTotalSize, FTotalSize);
}

std::vector<THDBJclSevenZipCompressor::Entry> THDBJclSevenZipCompressor::OpenArchiveEntries(
    TStream& source, const std::string& archiveName) {
  FFileList.clear();
  std::vector<Entry> entries = ListEntries(source, archiveName);
  for (const Entry& e : entries) FOpenArchiveNames.push_back(e.name);
  return entries;
}

int32_t THDBJclSevenZipCompressor::DoExtractFiles(const std::string& AZipFilename, const std::string& ADestDir,
                                                  TStrings* AFileList, const TStrings* AFileMask) {
  const OperationScope extraction(*this, AZipFilename);
  const std::unique_ptr<TFileStream> file = OpenArchiveFile(AZipFilename);
  TFileStream& archive = *file;
  const std::vector<Entry> entries = OpenArchiveEntries(archive, AZipFilename);
  std::vector<bool> selected(entries.size(), false);
  std::vector<std::string> paths(entries.size());
  TStrings destinations;
  for (size_t i = 0; i < entries.size(); ++i) {
    selected[i] = !AFileMask || IsFileNameMatch(NamePart(entries[i].name), *AFileMask, false);
    if (!selected[i]) continue;
    std::string name = entries[i].name;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    // Refuses unsafe names before anything is written; the list names the paths written.
    if (entries[i].nameUnreadable) RefuseEntryName(entries[i].name, AZipFilename);
    paths[i] = EntryDestinationPath(ADestDir, name, AZipFilename);
    destinations.push_back(paths[i]);
    const bool folderWithDelimiter = entries[i].isDirectory && name.size() < entries[i].name.size();
    FFileList.push_back(folderWithDelimiter ? IncludeTrailingPathDelimiter(paths[i]) : paths[i]);
  }
  if (FFileList.empty()) throw EHFBDBCompressError("Žádné soubory k extrakci");
  if (AFileList) *AFileList = FFileList;
  const auto stagingHolds = PrepareStagingFoldersBeside(destinations);
  const TExtractionDestination destination(ADestDir);
  ExtractEntries(archive, AZipFilename, entries, selected, paths, &destination, nullptr);
  return static_cast<int32_t>(FFileList.size());
}

void THDBJclSevenZipCompressor::DoExtractStream(TStream& ASrc, TStream& ADest, const std::string& AFilename) {
  const OperationScope extraction(*this, "stream");
  const std::vector<Entry> entries = OpenArchiveEntries(ASrc, "stream");
  std::vector<bool> selected(entries.size(), false);
  const std::string lookupName = EntryLookupName(AFilename);
  bool any = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isDirectory) continue;
    if (AFilename.empty()) {
      selected[i] = true;
      any = true;
      break;
    }
    if (SameText(entries[i].name, lookupName)) {
      selected[i] = true;
      any = true;
      FFileList.push_back(AFilename);
    }
  }
  if (!any && AFilename.empty()) throw EHFBDBCompressError("Archiv \"stream\" neobsahuje žádný soubor");
  // A name that matches no entry selects nothing: nothing is written and nothing raised.
  ExtractEntries(ASrc, "stream", entries, selected, {}, nullptr, &ADest);
}

int32_t THDBJclSevenZipCompressor::GetArchiveFilenames(const std::string& AZipFilename, TStrings* AFileList) {
  FFileList.clear();
  if (FOperationOpen && !FOpenArchiveNames.empty()) {
    FFileList = FOpenArchiveNames;
  } else {
    for (const Entry& e : ListEntries(*OpenArchiveFile(AZipFilename), AZipFilename)) FFileList.push_back(e.name);
  }
  if (AFileList) *AFileList = FFileList;
  return static_cast<int32_t>(FFileList.size());
}
