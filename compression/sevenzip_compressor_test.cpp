/*
 * Tests the ".7z" and ".zip" back-ends through the compressor interface, plus the progress
 * arithmetic exposed by a subclass. The parameterised fixture runs each case once per format on a
 * fresh temporary folder holding a small tree ("data/a.txt", "data/sub/b.bin") and an empty "out".
 * Listener records every progress callback and can refuse a chosen report, which is how
 * cancellation is driven. WriteRawZip goes straight to the archive library, so extraction can meet
 * names our writer would not produce. The locale tests switch the process locale and restore it at
 * the end.
 */
#include "compression/sevenzip_compressor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <cstring>

#include "compression/archive_library.h"
#include "compression/archive_names.h"
#include "compression/noise_bytes.h"
#include "platform/base/paths.h"
#include "platform/base/text_encoding.h"
#include "platform/base/thread_locale.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Records every callback's kind; only pkProgress reports add a percent and a message, and only
// they can be refused.
class Listener : public THDBInterfacedObject, public IHDBProgress {
 public:
  Listener() : THDBInterfacedObject(false) {}
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override {
    kinds.push_back(AKind);
    if (AKind != THDBProgressKind::pkProgress) return true;
    percents.push_back(std::get<int64_t>(AData));
    messages.push_back(AMsg);
    // Refuses once the count of progress reports reaches refuseAt: with refuseAt = 1 the very
    // first report answers false; 0 never refuses.
    return refuseAt == 0 || static_cast<int>(percents.size()) < refuseAt;
  }
  std::vector<THDBProgressKind> kinds;
  std::vector<int64_t> percents;
  std::vector<std::string> messages;
  int refuseAt = 0;
};

// Exposes the progress arithmetic.
class ProgressProbe : public THDBJclZipCompressor {
 public:
  // Gives progress messages a format with a string and a number placeholder, so the arithmetic can
  // report without a running archive operation.
  ProgressProbe() : THDBJclZipCompressor(false) { FCurrentProgressMsg = "%s %d"; }
  using THDBJclSevenZipCompressor::CompressProgress;
  using THDBJclSevenZipCompressor::ExtractProgress;
};

// Any extension other than ".7z" yields the zip back-end.
THDBJclSevenZipCompressor* NewCompressor(const std::string& ext) {
  if (ext == ".7z") return new THDBJcl7zCompressor(true);
  return new THDBJclZipCompressor(true);
}

// Writes a zip whose entry names are given as they are, bypassing every check of ours; `options`
// are the library's writer options.
void WriteRawZip(const std::string& path, const std::vector<std::string>& names, const char* options = "") {
  const ScopedUtf8CType utf8;  // the library converts names from the thread's charset
  const TArchiveLibrary& lib = ArchiveLibrary();
  archive* a = lib.archive_write_new();
  lib.archive_write_set_format_zip(a);
  ASSERT_EQ(ARCHIVE_OK, lib.archive_write_set_options(a, options));
  TFileStream out(path, TFileStream::Mode::fmCreate);
  // The client data is the TFileStream opened above; the callback reports the whole buffer as
  // written.
  auto write = [](archive*, void* data, const void* bytes, size_t size) -> la_ssize_t {
    static_cast<TStream*>(data)->WriteBuffer(bytes, size);
    return static_cast<la_ssize_t>(size);
  };
  ASSERT_EQ(ARCHIVE_OK, lib.archive_write_open(a, &out, nullptr, write, nullptr));
  // Each entry gets size 2 and the data "hi", whatever its name; tests that read extracted files
  // expect those bytes.
  for (const std::string& name : names) {
    archive_entry* e = lib.archive_entry_new();
    lib.archive_entry_set_pathname_utf8(e, name.c_str());
    lib.archive_entry_set_size(e, 2);
    lib.archive_entry_set_filetype(e, AE_IFREG);
    lib.archive_entry_set_perm(e, 0644);
    lib.archive_write_header(a, e);
    lib.archive_write_data(a, "hi", 2);
    lib.archive_entry_free(e);
  }
  lib.archive_write_close(a);
  lib.archive_write_free(a);
}

class SevenZipTest : public ::testing::TestWithParam<std::string> {
 protected:
  // b.bin is 700000 'b' bytes plus "end", so a round trip also checks the tail of a larger file.
  void SetUp() override {
    ::mkdir(dir.file("data").c_str(), 0777);
    ::mkdir(dir.file("data/sub").c_str(), 0777);
    ::mkdir(dir.file("out").c_str(), 0777);
    WriteFileBytes(dir.file("data/a.txt"), "alpha");
    WriteFileBytes(dir.file("data/sub/b.bin"), std::string(700000, 'b') + "end");
    compressor = NewCompressor(GetParam());
  }
  // "arch.7z" or "arch.zip" in the temporary folder, beside "data" and "out".
  std::string archive() const { return dir.file("arch" + GetParam()); }
  // Gives the concrete type, for the members the tests call on it (CompressDir, FileList).
  THDBJclSevenZipCompressor& c() { return *static_cast<THDBJclSevenZipCompressor*>(compressor.get()); }

  TempDir dir;
  Listener listener;
  IHDBCompressorPtr compressor;
};

// The thresholds are strict: exactly 2000 MiB gives 4 and exactly 1000 MiB gives 1.
TEST(SevenZipLevelTest, LevelFollowsPhysicalMemory) {
  struct Case {
    uint64_t mib;
    int level;
  } cases[] = {{2001, 7}, {2000, 4}, {1001, 4}, {1000, 1}, {0, 1}};
  for (const Case& k : cases) EXPECT_EQ(k.level, THDBJclSevenZipCompressor::CompressionLevelForMemory(k.mib)) << k.mib;
}

// The step is total / 100. With total 99 it is 0, so nothing is reported. With total 10000 the
// step is 100: 5000 reports 50 and 10000 reports 100, a repeat at 10000 adds nothing, and 10050 is
// less than one step past the last report.
TEST(SevenZipProgressTest, CompressReportsOncePerHundredth) {
  ProgressProbe probe;
  Listener listener;
  probe.SetCBProgress(&listener);
  probe.CompressProgress(50, 99);  // the step is 0: nothing
  probe.CompressProgress(99, 99);
  EXPECT_TRUE(listener.percents.empty());

  ProgressProbe exact;
  exact.SetCBProgress(&listener);
  exact.CompressProgress(5000, 10000);
  exact.CompressProgress(10000, 10000);
  exact.CompressProgress(10000, 10000);  // the final report: already at the total
  EXPECT_EQ((std::vector<int64_t>{50, 100}), listener.percents);
  exact.CompressProgress(10050, 10000);  // within one step of the last report
  EXPECT_EQ(2u, listener.percents.size());
  probe.SetCBProgress(nullptr);
  exact.SetCBProgress(nullptr);
}

// The expected list pins the values this arithmetic gives for these pairs, including 150 for 150
// of 150, which is above 100.
TEST(SevenZipProgressTest, ExtractReportsEveryCallUncapped) {
  ProgressProbe probe;
  Listener listener;
  probe.SetCBProgress(&listener);
  probe.ExtractProgress(10, 100);
  probe.ExtractProgress(100, 100);
  probe.ExtractProgress(150, 150);
  EXPECT_EQ((std::vector<int64_t>{0, 0, 150}), listener.percents);
  // The fourth progress report is refused and sets the aborted flag; the next accepted report
  // clears it again.
  listener.refuseAt = 4;
  probe.ExtractProgress(150, 150);
  EXPECT_TRUE(probe.GetAborted());  // the flag follows the answer even though CanAbort is false
  listener.refuseAt = 0;
  probe.ExtractProgress(150, 150);
  EXPECT_FALSE(probe.GetAborted());
  probe.SetCBProgress(nullptr);
}

// Without a trailing slash the folder's own name prefixes every entry ("data/a.txt"); with one,
// entries are named relative to the inside of the folder.
TEST_P(SevenZipTest, CompressDirRootAndRoundTrip) {
  c().CompressDir(dir.file("data"), archive());
  TStrings names;
  EXPECT_EQ(2, compressor->GetArchiveFilenames(archive(), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((TStrings{"data/a.txt", "data/sub/b.bin"}), names);

  c().CompressDir(dir.file("data/"), archive());
  compressor->GetArchiveFilenames(archive(), &names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((TStrings{"a.txt", "sub/b.bin"}), names);

  TStrings list;
  // Returns the count of files extracted and fills the list with the full paths written.
  EXPECT_EQ(2, compressor->ExtractFiles(archive(), dir.file("out"), &list, nullptr));
  std::sort(list.begin(), list.end());
  EXPECT_EQ((TStrings{dir.file("out/a.txt"), dir.file("out/sub/b.bin")}), list);
  EXPECT_EQ(std::string(700000, 'b') + "end", ReadFileBytes(dir.file("out/sub/b.bin")));
  EXPECT_EQ("alpha", ReadFileBytes(dir.file("out/a.txt")));

  // Listing twice into the same list still gives 2 names, so the list is replaced, not appended
  // to.
  TStrings again;
  EXPECT_EQ(2, compressor->GetArchiveFilenames(archive(), &again));
  EXPECT_EQ(2, compressor->GetArchiveFilenames(archive(), &again));
  EXPECT_EQ(2u, again.size());
  // Only the archive, "data" and "out" remain, so no temporary file is left beside the archive.
  EXPECT_EQ((std::vector<std::string>{"arch" + GetParam(), "data", "out"}), FolderContents(dir.path()));
}

// With the root "data/sub/", a.txt lies outside it and is stored as "../a.txt". Extraction then
// refuses the whole archive before writing anything, b.bin included.
TEST_P(SevenZipTest, FilesOutsideTheRootAreStoredWithUpStepsAndNeverExtracted) {
  compressor->CompressFiles({dir.file("data/a.txt"), dir.file("data/sub/b.bin")}, archive(), dir.file("data/sub/"));
  TStrings names;
  compressor->GetArchiveFilenames(archive(), &names);
  EXPECT_EQ((TStrings{"../a.txt", "b.bin"}), names);
  EXPECT_THROW(compressor->ExtractFiles(archive(), dir.file("out"), nullptr, nullptr), EHFBDBCompressError);
  EXPECT_TRUE(FolderContents(dir.file("out")).empty());
}

// A mask that matches nothing and an empty mask list both raise before extraction, leaving the
// list empty. "*.TXT" matching a.txt shows that masks ignore case.
TEST_P(SevenZipTest, MasksThatSelectNothingFailBeforeExtracting) {
  compressor->CompressFiles({dir.file("data/a.txt")}, archive(), "");
  const TStrings none{"*.doc"}, empty{}, txt{"*.TXT"};
  for (const TStrings* masks : {&none, &empty}) {
    TStrings list;
    try {
      compressor->ExtractFiles(archive(), dir.file("out"), &list, masks);
      ADD_FAILURE();
    } catch (const EHFBDBCompressError& e) {
      EXPECT_EQ("Žádné soubory k extrakci", e.Message());
    }
    EXPECT_TRUE(list.empty());
  }
  EXPECT_TRUE(FolderContents(dir.file("out")).empty());
  EXPECT_EQ(1, compressor->ExtractFiles(archive(), dir.file("out"), nullptr, &txt));
}

// An empty name extracts the entry, here the only one; a given name is matched without regard to
// case.
TEST_P(SevenZipTest, StreamsRoundTripAndSelectEntriesByName) {
  TMemoryStream source("stream data"), packed, out;
  compressor->CompressStream(source, packed, "Entry.txt");
  compressor->ExtractStream(packed, out, "");
  EXPECT_EQ("stream data", out.Bytes());
  TMemoryStream byName;
  compressor->ExtractStream(packed, byName, "ENTRY.TXT");
  EXPECT_EQ("stream data", byName.Bytes());
  // A name that matches no entry writes nothing and raises nothing.
  TMemoryStream untouched("earlier content");
  // MessageOf gives kNoError when the call raises nothing.
  EXPECT_EQ(kNoError, MessageOf([&] { compressor->ExtractStream(packed, untouched, "other.txt"); }));
  EXPECT_EQ("earlier content", untouched.Bytes());
  try {
    compressor->CompressStream(source, packed, "");
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Jméno položky archivu nesmí být prázdné", e.Message());
  }
}

// Both files keep the entry name "a.txt". Extracting by that name writes each matching entry's
// data in archive order: "alpha" then "-second".
TEST_P(SevenZipTest, AnEntryNamedTwiceIsWrittenTwice) {
  ::mkdir(dir.file("other").c_str(), 0777);
  WriteFileBytes(dir.file("other/a.txt"), "-second");
  compressor->CompressFiles({dir.file("data/a.txt"), dir.file("other/a.txt")}, archive(), "");
  TFileStream in(archive(), TFileStream::Mode::fmOpenRead);
  TMemoryStream out;
  compressor->ExtractStream(in, out, "a.txt");
  EXPECT_EQ("alpha-second", out.Bytes());
  EXPECT_EQ((TStrings{"a.txt", "a.txt"}), c().FileList());
}

// refuseAt = 1 refuses the first progress report. pkSetCanAbort comes before any report, and the
// message names the archive by its file name only, with the percent reached.
TEST_P(SevenZipTest, CancelLeavesNoArchive) {
  compressor->SetCBProgress(&listener);
  listener.refuseAt = 1;
  WriteFileBytes(archive(), "old archive");
  try {
    compressor->CompressFiles({dir.file("data/sub/b.bin")}, archive(), "");
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Stornováno uživatelem", e.Message());
  }
  ASSERT_FALSE(listener.kinds.empty());
  EXPECT_EQ(THDBProgressKind::pkSetCanAbort, listener.kinds[0]);
  EXPECT_EQ("Komprimuji soubor \"arch" + GetParam() + "\", hotovo " + std::to_string(listener.percents[0]) + "%",
            listener.messages[0]);
  // Afterwards the folder holds only "data" and "out": nothing is left under the archive's name
  // and no temporary file remains.
  EXPECT_EQ((std::vector<std::string>{"data", "out"}), FolderContents(dir.path()));
}

// Cut at half the archive and at 40 bytes, extraction raises a message naming the damaged
// archive's path. The earlier out/b.bin keeps its content, and no other file appears in "out".
TEST_P(SevenZipTest, DamagedOrForeignArchivesNameTheArchive) {
  compressor->CompressFiles({dir.file("data/sub/b.bin")}, archive(), "");
  std::string bytes = ReadFileBytes(archive());
  WriteFileBytes(dir.file("out/b.bin"), "good");
  for (size_t cut : {bytes.size() / 2, size_t{40}}) {
    WriteFileBytes(dir.file("bad" + GetParam()), bytes.substr(0, cut));
    try {
      compressor->ExtractFiles(dir.file("bad" + GetParam()), dir.file("out"), nullptr, nullptr);
      ADD_FAILURE() << "cut at " << cut;
    } catch (const EHFBDBCompressError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(dir.file("bad" + GetParam()))) << e.Message();
    }
    EXPECT_EQ("good", ReadFileBytes(dir.file("out/b.bin")));
    EXPECT_EQ((std::vector<std::string>{"b.bin"}), FolderContents(dir.file("out")));
  }
  WriteFileBytes(dir.file("plain.txt"), "this is not an archive of any kind, just text");
  // A file that is no archive at all raises too, even when no list is requested.
  EXPECT_THROW(compressor->GetArchiveFilenames(dir.file("plain.txt"), nullptr), EHFBDBCompressError);
}

// The reported list names the files as written, a backslash in an entry name read as a folder delimiter.
TEST_P(SevenZipTest, ReportedPathsAreTheWrittenFiles) {
  // A backslash acts as a folder delimiter, and the trailing one in "dir/c.txt\" still yields a
  // regular file "dir/c.txt". The list follows archive order.
  WriteRawZip(dir.file("names.zip"), {"dir/sub\\b.txt", "plain.txt", "dir/c.txt\\"});
  TStrings list;
  EXPECT_EQ(3, compressor->ExtractFiles(dir.file("names.zip"), dir.file("out"), &list, nullptr));
  EXPECT_EQ((TStrings{dir.file("out/dir/sub/b.txt"), dir.file("out/plain.txt"), dir.file("out/dir/c.txt")}), list);
  for (const std::string& file : list) {
    struct stat info {};
    EXPECT_TRUE(stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) << file;
  }
}

// Each unsafe name follows a harmless entry. The whole archive is refused before anything is
// written, so "out" stays empty even of harmless.txt.
TEST_P(SevenZipTest, UnsafeEntryNamesAreRefused) {
  for (const char* name : {"../evil.txt", "/tmp/abs.txt", "ok/../../evil.txt"}) {
    WriteRawZip(dir.file("evil.zip"), {"harmless.txt", name});
    try {
      compressor->ExtractFiles(dir.file("evil.zip"), dir.file("out"), nullptr, nullptr);
      ADD_FAILURE() << name;
    } catch (const EHFBDBCompressError& e) {
      EXPECT_NE(std::string::npos, e.Message().find("nepřípustné jméno")) << e.Message();
    }
    EXPECT_TRUE(FolderContents(dir.file("out")).empty());
  }
  // evil.zip is rewritten on every round, and no temporary file remains beside it.
  EXPECT_EQ((std::vector<std::string>{"data", "evil.zip", "out"}), FolderContents(dir.path()));
}

// For ".7z" the password makes compression raise a message naming ".7z", with no archive or
// temporary file left. For ".zip" the archive is encrypted, and a separate reader fails with an
// empty or wrong password.
TEST_P(SevenZipTest, PasswordEncryptsZipAndIsRefusedFor7z) {
  compressor->SetPassword("tajne heslo");
  if (GetParam() == ".7z") {
    try {
      compressor->CompressFiles({dir.file("data/a.txt")}, archive(), "");
      FAIL();
    } catch (const EHFBDBCompressError& e) {
      EXPECT_NE(std::string::npos, e.Message().find(".7z")) << e.Message();
    }
    EXPECT_EQ((std::vector<std::string>{"data", "out"}), FolderContents(dir.path()));
    return;
  }
  WriteFileBytes(dir.file("data/plain.txt"), std::string(2000, 'P'));
  compressor->CompressFiles({dir.file("data/plain.txt")}, archive(), "");
  IHDBCompressorPtr reader(NewCompressor(GetParam()));
  for (const char* password : {"", "jine heslo"}) {
    reader->SetPassword(password);
    EXPECT_EQ("Neplatné heslo archivu", MessageOf<EHFBDBCompressError>([&] {
                reader->ExtractFiles(archive(), dir.file("out"), nullptr, nullptr);
              }))
        << password;
  }
  reader->SetPassword("tajne heslo");
  EXPECT_EQ(1, reader->ExtractFiles(archive(), dir.file("out"), nullptr, nullptr));
  EXPECT_EQ(std::string(2000, 'P'), ReadFileBytes(dir.file("out/plain.txt")));
}

// A target that accepts `limit` bytes and then fails as a full disk would.
class FailingStream : public TMemoryStream {
 public:
  explicit FailingStream(size_t limit) : limit_(limit) {}
  size_t Write(const void* buffer, size_t count) override {
    if (Size() + static_cast<int64_t>(count) > static_cast<int64_t>(limit_)) RaiseLastOSError(ENOSPC, "cíl archivu");
    return TMemoryStream::Write(buffer, count);
  }

 private:
  size_t limit_;
};

// The stream's own EOSError must reach the caller unchanged, whether it fails at once, after 1000
// bytes or after 256 KiB.
TEST_P(SevenZipTest, AFailingTargetReachesTheCallerAsItsOwnError) {
  const std::string data = NoiseBytes(1 << 20);
  for (size_t limit : {size_t{0}, size_t{1000}, size_t{256} << 10}) {
    TMemoryStream source(data);
    FailingStream target(limit);
    try {
      compressor->CompressStream(source, target, "noise.bin");
      ADD_FAILURE() << "limit " << limit;
    } catch (const EOSError& e) {
      EXPECT_EQ("cíl archivu: " + std::string(std::strerror(ENOSPC)), e.Message()) << "limit " << limit;
    }
  }

  // A file whose size is capped, as a quota or a full disk would: the archive's own name never
  // holds a half-written file and no temporary file stays.
  WriteFileBytes(dir.file("data/noise.bin"), data);
  // SIGXFSZ is ignored so that passing the file size limit makes the write fail with EFBIG instead
  // of ending the process; the limit and the handler are restored after the call.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit capped = saved;
  capped.rlim_cur = 256 << 10;
  ::setrlimit(RLIMIT_FSIZE, &capped);
  try {
    compressor->CompressFiles({dir.file("data/noise.bin")}, archive(), "");
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The stream's error, or the library's when it met the limit in its own work file.
    EXPECT_NE(std::string::npos, e.Message().find(std::strerror(EFBIG))) << e.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  // Neither the archive nor a temporary file stays after the capped write.
  EXPECT_EQ((std::vector<std::string>{"data", "out"}), FolderContents(dir.path()));
}

// At three cut points the message must never fall back to the generic "neznámá chyba" text.
TEST_P(SevenZipTest, ATruncatedArchiveIsCalledDamaged) {
  compressor->CompressFiles({dir.file("data/sub/b.bin")}, archive(), "");
  const std::string bytes = ReadFileBytes(archive());
  for (size_t cut : {bytes.size() * 3 / 4, bytes.size() / 2, size_t{40}}) {
    WriteFileBytes(dir.file("cut" + GetParam()), bytes.substr(0, cut));
    try {
      compressor->ExtractFiles(dir.file("cut" + GetParam()), dir.file("out"), nullptr, nullptr);
      ADD_FAILURE() << "cut at " << cut;
    } catch (const EHFBDBCompressError& e) {
      EXPECT_EQ(std::string::npos, e.Message().find("neznámá chyba")) << "cut at " << cut << ": " << e.Message();
    }
  }
}

// Entry names round-trip byte for byte whatever the process locale; the locale is left as found.
TEST(SevenZipNamesTest, NamesRoundTripInEveryLocale) {
  // Names with Czech and Japanese characters, runs of spaces and eight nested folders.
  const std::vector<std::string> names = {
      "Příliš žluťoučký/kůň/ódy.txt", "日本語/ファイル名.txt", "with spaces/a b  c.txt",
      "d1/d2/d3/d4/d5/d6/d7/d8/hluboko.txt", "plain.txt"};
  const char* locales[] = {"C", "C.UTF-8", "cs_CZ.UTF-8", "cs_CZ.ISO-8859-2"};
  const std::string original = ::setlocale(LC_ALL, nullptr);
  for (const char* locale : locales) {
    // A locale missing on the machine is skipped.
    if (!::setlocale(LC_ALL, locale)) continue;  // not installed on this machine
    for (const std::string ext : {".7z", ".zip"}) {
      const std::string context = std::string(locale) + " " + ext;
      TempDir dir;
      for (const std::string& name : names) {
        ForceDirectories(ExtractFileDir(dir.file("src/" + name)));
        WriteFileBytes(dir.file("src/" + name), name);
      }
      IHDBCompressorPtr c(NewCompressor(ext));
      static_cast<THDBJclSevenZipCompressor*>(c.get())->CompressDir(dir.file("src/"), dir.file("a" + ext));
      TStrings listed;
      c->GetArchiveFilenames(dir.file("a" + ext), &listed);
      std::sort(listed.begin(), listed.end());
      TStrings expected = names;
      // An 8-bit locale's file names are in its charset: the UTF-8 bytes are read as Latin-2.
      if (std::string(locale) == "cs_CZ.ISO-8859-2")
        for (std::string& name : expected) name = CodePageToUtf8(name, "ISO-8859-2");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, listed) << context;
      ::mkdir(dir.file("out").c_str(), 0777);
      try {
        EXPECT_EQ(static_cast<int32_t>(names.size()), c->ExtractFiles(dir.file("a" + ext), dir.file("out"), nullptr, nullptr))
            << context;
      } catch (const std::exception& e) {
        ADD_FAILURE() << context << ": " << e.what();
      }
      for (const std::string& name : names) EXPECT_EQ(name, ReadFileBytes(dir.file("out/" + name))) << context;
      // The compressor must leave the process locale exactly as it found it.
      EXPECT_STREQ(locale, ::setlocale(LC_ALL, nullptr)) << context;
    }
  }
  ::setlocale(LC_ALL, original.c_str());
}

// A zip entry without the UTF-8 flag holds its name in the DOS code page of the Czech locale.
TEST(SevenZipNamesTest, ZipNamesWithoutTheUtf8FlagAreCp852) {
  TempDir dir;
  const std::string zip = dir.file("dos.zip");
  // The writer option stores the names in CP852 and without the UTF-8 flag.
  WriteRawZip(zip, {"café.txt", "Účty/žluťoučký.txt"}, "zip:hdrcharset=CP852");
  ASSERT_NE(std::string::npos, ReadFileBytes(zip).find("caf\x82.txt"));  // as the DOS code page spells it
  const std::string original = ::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "cs_CZ.ISO-8859-2"}) {
    ASSERT_TRUE(::setlocale(LC_ALL, locale)) << locale;
    IHDBCompressorPtr compressor(new THDBJclZipCompressor(true));
    TStrings names;
    EXPECT_EQ(2, compressor->GetArchiveFilenames(zip, &names)) << locale;
    EXPECT_EQ((TStrings{"café.txt", "Účty/žluťoučký.txt"}), names) << locale;
    // Written under the names in the locale's charset: Latin-2 in the Latin-2 locale.
    const auto onDisk = [&](const std::string& name) {
      // In the C locale the file names on disk are the UTF-8 bytes as given; in the Latin-2 locale
      // they are converted to ISO-8859-2.
      return std::string(locale) == "C" ? name : Utf8ToCodePage(name, "ISO-8859-2");
    };
    TempDir out;
    EXPECT_EQ(2, compressor->ExtractFiles(zip, out.path(), nullptr, nullptr)) << locale;
    EXPECT_EQ((std::vector<std::string>{onDisk("café.txt"), onDisk("Účty")}), FolderContents(out.path())) << locale;
    EXPECT_EQ("hi", ReadFileBytes(out.file(onDisk("Účty/žluťoučký.txt")))) << locale;
  }
  ::setlocale(LC_ALL, original.c_str());
}

// Names the instances by the extension without its dot: "7z" and "zip".
INSTANTIATE_TEST_SUITE_P(Formats, SevenZipTest, ::testing::Values(".7z", ".zip"),
                         [](const auto& info) { return info.param.substr(1); });

}  // namespace
