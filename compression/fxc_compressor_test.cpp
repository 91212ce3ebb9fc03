/*
 * Tests the compressor against real files in a temporary folder, using AnsweringListener to record
 * progress reports and refuse one of them to cause a cancel. The fixture builds a small tree with
 * a short file, a file of about 300 KB and an empty file, and creates the compressor before each
 * test. The tests cover the level chosen from memory, stream archives and their entry names,
 * stored paths with and without a root, masks, passwords and the number of key derivations,
 * cancelling, damaged archives and unsafe entry names. Several tests check folder contents
 * afterwards to show that no temporary or partial file remains.
 */
#include "compression/fxc_compressor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/testsupport/temp_dir.h"

namespace {

// A progress sink that records each percent report and refuses the refuseAt-th one.
class AnsweringListener : public THDBInterfacedObject, public IHDBProgress {
 public:
  AnsweringListener() : THDBInterfacedObject(false) {}
  bool IsAborted() override { return false; }
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override {
    // Only percent reports are recorded; any other kind is answered with true.
    if (AKind != THDBProgressKind::pkProgress) return true;
    messages.push_back(AMsg);
    // OverallProgress sends the percent as an int64_t, so this get does not throw.
    percents.push_back(std::get<int64_t>(AData));
    // With refuseAt 2 the first report is answered true and the second false, because 2 < 2 fails.
    return static_cast<int>(messages.size()) < refuseAt || refuseAt == 0;
  }
  std::vector<std::string> messages;
  std::vector<int64_t> percents;
  int refuseAt = 0;  // 0: never refuse
};

class FxcCompressorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir.file("src").c_str(), 0777);
    ::mkdir(dir.file("src/sub").c_str(), 0777);
    ::mkdir(dir.file("out").c_str(), 0777);
    WriteFileBytes(dir.file("src/a.txt"), "alpha");
    // 300003 bytes, large enough to span more than one progress report; c.txt below is empty to
    // cover an entry with no data.
    WriteFileBytes(dir.file("src/sub/b.dat"), std::string(300000, 'b') + "end");
    WriteFileBytes(dir.file("src/sub/c.txt"), "");
  }
  TempDir dir;
  AnsweringListener listener;  // outlives the compressor that refers to it
  IHDBCompressorPtr compressor{new TFBDBFlexCompressor(true)};
  // The cast reaches the engine and members that the interface pointer does not expose.
  TFBDBFlexCompressor& fxc() { return *static_cast<TFBDBFlexCompressor*>(compressor.get()); }
};

TEST(FxcLevelTest, LevelFollowsPhysicalMemory) {
  struct Case {
    uint64_t mib;
    int level;
  } cases[] = {{1501, 9}, {1500, 6}, {501, 6}, {500, 1}, {0, 1}, {64000, 9}};
  for (const Case& c : cases) EXPECT_EQ(c.level, TFBDBFlexCompressor::CompressionModeForMemory(c.mib)) << c.mib;
  TFBDBFlexCompressor compressor(false);
  EXPECT_EQ(TFBDBFlexCompressor::CompressionModeForMemory(PhysicalMemoryMiB()),
            compressor.FlexCompress().CompressionMode());
  EXPECT_EQ("FlexCompress BZIP level " + std::to_string(compressor.FlexCompress().CompressionMode()),
            compressor.GetCompressType());
  // The progress handler's answer can stop the work, so this compressor reports that it can abort.
  EXPECT_TRUE(compressor.GetCanAbort());
}

TEST_F(FxcCompressorTest, StreamArchiveHoldsOneEntryNamedStream) {
  const std::string data = "obsah klientského souboru";
  // The destination starts with bytes longer than the archive, to show that compression truncates
  // it first.
  TMemoryStream source(data), archive("stale bytes that must go away, longer than any archive of ours...");
  compressor->CompressStream(source, archive, "");
  TMemoryStream check(archive.Bytes());
  const auto entries = fxc().FlexCompress().List(check, "stream");
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("stream", entries[0].Name);
  EXPECT_EQ(0x20u, entries[0].Attributes);

  TMemoryStream out;
  // Both an empty name and the explicit name "stream" find the default entry.
  compressor->ExtractStream(archive, out, "");
  EXPECT_EQ(data, out.Bytes());
  TMemoryStream named;
  compressor->ExtractStream(archive, named, "stream");
  EXPECT_EQ(data, named.Bytes());
}

TEST_F(FxcCompressorTest, NamedStreamEntryNeedsItsName) {
  TMemoryStream source("x data"), archive, out;
  // The entry is stored as "X", so a later lookup under the default name must fail.
  compressor->CompressStream(source, archive, "X");
  try {
    compressor->ExtractStream(archive, out, "");
    FAIL() << "read an entry named X as \"stream\"";
  } catch (const EHFBDBCompressError& e) {
    // The error quotes the archive name as "stream" and the missing entry as "stream".
    EXPECT_EQ("V archivu \"stream\" není soubor \"stream\"", e.Message());
  }
  compressor->ExtractStream(archive, out, "X");
  EXPECT_EQ("x data", out.Bytes());
}

TEST_F(FxcCompressorTest, FilesWithRootKeepRelativePathsWithoutRootBareNames) {
  const std::string archive = dir.file("files.fxc");
  const TStrings files{dir.file("src/a.txt"), dir.file("src/sub/b.dat"), dir.file("src/sub/c.txt")};
  compressor->CompressFiles(files, archive, dir.file("src"));
  TStrings names;
  EXPECT_EQ(3, compressor->GetArchiveFilenames(archive, &names));
  EXPECT_EQ((TStrings{"a.txt", "sub/b.dat", "sub/c.txt"}), names);

  // Writing to the same path again replaces the whole archive, so only the bare names remain.
  compressor->CompressFiles(files, archive, "");
  compressor->GetArchiveFilenames(archive, &names);
  EXPECT_EQ((TStrings{"a.txt", "b.dat", "c.txt"}), names);
  EXPECT_EQ(FolderContents(dir.path()), (std::vector<std::string>{"files.fxc", "out", "src"}));  // no temporaries left

  // No root and no first file to take the folder from.
  EXPECT_THROW(compressor->CompressFiles({}, archive, ""), Exception);
  // A root with no files is accepted and yields an archive with no entries.
  compressor->CompressFiles({}, archive, dir.file("src"));
  EXPECT_EQ(0, compressor->GetArchiveFilenames(archive, &names));
}

TEST_F(FxcCompressorTest, ExtractFilesSelectsByMaskAndListsDestinations) {
  const std::string archive = dir.file("d.fxc");
  fxc().CompressDir(dir.file("src"), archive);
  TStrings list;
  // The returned list's order is not asserted, so it is sorted before the comparison.
  EXPECT_EQ(3, compressor->ExtractFiles(archive, dir.file("out"), &list, nullptr));
  TStrings sorted = list;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((TStrings{dir.file("out/a.txt"), dir.file("out/sub/b.dat"), dir.file("out/sub/c.txt")}), sorted);
  EXPECT_EQ(std::string(300000, 'b') + "end", ReadFileBytes(dir.file("out/sub/b.dat")));
  EXPECT_EQ("", ReadFileBytes(dir.file("out/sub/c.txt")));

  const TStrings txt{"*.TXT"}, nothing{"*.doc"}, empty{};
  ::mkdir(dir.file("masked").c_str(), 0777);
  EXPECT_EQ(2, compressor->ExtractFiles(archive, dir.file("masked"), &list, &txt));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), FolderContents(dir.file("masked")));
  EXPECT_EQ((std::vector<std::string>{"c.txt"}), FolderContents(dir.file("masked/sub")));
  ::mkdir(dir.file("none").c_str(), 0777);
  EXPECT_EQ(0, compressor->ExtractFiles(archive, dir.file("none"), &list, &nothing));
  // An empty mask list selects nothing, and the returned list is emptied as well.
  EXPECT_EQ(0, compressor->ExtractFiles(archive, dir.file("none"), &list, &empty));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(FolderContents(dir.file("none")).empty());
}

TEST_F(FxcCompressorTest, WrongPasswordFailsBeforeAnythingIsWritten) {
  const std::string archive = dir.file("p.fxc");
  // Few iterations keep key derivation fast; both compressors use the same archive, so this only
  // sets the writer's cost.
  fxc().FlexCompress().SetKeyIterations(1000);
  compressor->SetPassword("Heslo-č");
  EXPECT_EQ("Heslo-č", fxc().GetPassword());
  fxc().CompressDir(dir.file("src"), archive);

  IHDBCompressorPtr reader(new TFBDBFlexCompressor(true));
  // Both an empty password and one differing only in case must be refused.
  for (const char* password : {"", "heslo-č"}) {
    reader->SetPassword(password);
    try {
      reader->ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
      ADD_FAILURE() << password;
    } catch (const EHFBDBCompressError& e) {
      EXPECT_EQ("Neplatné heslo archivu", e.Message());
    }
    // Because passwords are checked before writing, a refused password leaves the folder empty.
    EXPECT_TRUE(FolderContents(dir.file("out")).empty());
  }
  reader->SetPassword("Heslo-č");
  EXPECT_EQ(3, reader->ExtractFiles(archive, dir.file("out"), nullptr, nullptr));
  EXPECT_EQ("alpha", ReadFileBytes(dir.file("out/a.txt")));
}

// The password check and the extraction of an entry share one key derivation, the costliest
// step of an enciphered entry; a new password derives afresh.
TEST_F(FxcCompressorTest, EachEntryDerivesItsKeyOncePerPassword) {
  const std::string archive = dir.file("k.fxc");
  fxc().FlexCompress().SetKeyIterations(1000);
  compressor->SetPassword("klíč");
  fxc().CompressDir(dir.file("src"), archive);

  TFBDBFlexCompressor reader(false);
  reader.SetPassword("klíč");
  const uint64_t before = reader.FlexCompress().KeyDerivations();
  EXPECT_EQ(3, reader.ExtractFiles(archive, dir.file("out"), nullptr, nullptr));
  // Three entries, three derivations: checking an entry's password and extracting it share one
  // key.
  EXPECT_EQ(3u, reader.FlexCompress().KeyDerivations() - before);

  reader.SetPassword("jiný");
  EXPECT_THROW(reader.ExtractFiles(archive, dir.file("out"), nullptr, nullptr), EHFBDBCompressError);
  // The wrong password is refused at the first entry, so only one more derivation happens.
  EXPECT_EQ(4u, reader.FlexCompress().KeyDerivations() - before);  // stops at the first entry
  reader.SetPassword("klíč");
  TFileStream in(archive, TFileStream::Mode::fmOpenRead);
  const std::vector<TFxcEntryInfo> entries = reader.FlexCompress().List(in, archive);
  TMemoryStream out;
  // After the password changes back the key is derived again, so this single extraction adds a
  // fifth derivation.
  reader.FlexCompress().ExtractToStream(in, archive, entries[0], out);
  EXPECT_EQ(5u, reader.FlexCompress().KeyDerivations() - before);
}

// However many entries an archive holds, an extraction derives each entry's key once.
TEST_F(FxcCompressorTest, ManyEntriesDeriveEachKeyOnce) {
  const std::string archive = dir.file("many.fxc");
  {
    TFxcArchive writer;
    // One thread, the lowest level and one key iteration keep writing 4200 entries fast.
    writer.SetThreads(1);
    writer.SetCompressionMode(1);
    writer.SetKeyIterations(1);
    writer.SetPassword("klic");
    TFileStream out(archive, TFileStream::Mode::fmCreate);
    writer.Create(out, archive);
    for (int i = 0; i < 4200; ++i) {  // more than a fixed cache of 4096 keys would hold
      TMemoryStream data("x");
      writer.AddFromStream("f" + std::to_string(i), data, TFxcEntryOptions{});
    }
    writer.Finish();
  }
  TFBDBFlexCompressor reader(false);
  reader.SetPassword("klic");
  EXPECT_EQ(4200, reader.ExtractFiles(archive, dir.file("out"), nullptr, nullptr));
  // The reader is new, so this counts every derivation it made: one per entry.
  EXPECT_EQ(4200u, reader.FlexCompress().KeyDerivations());
  EXPECT_EQ("x", ReadFileBytes(dir.file("out/f4199")));
}

TEST_F(FxcCompressorTest, CancelledExtractionRemovesWhatItWrote) {
  const std::string archive = dir.file("c.fxc");
  // The lowest level gives small blocks and therefore several progress reports for the 400 KB
  // file.
  fxc().FlexCompress().SetCompressionMode(1);  // small blocks: several reports
  WriteFileBytes(dir.file("src/sub/big.bin"), std::string(400000, 'x'));
  compressor->CompressFiles({dir.file("src/a.txt"), dir.file("src/sub/big.bin")}, archive, dir.file("src"));
  // A file that was in the folder before must survive the cancel.
  WriteFileBytes(dir.file("out/keep.txt"), "not ours");

  listener.refuseAt = 2;  // the first entry is complete, the second is cut short
  compressor->SetCBProgress(&listener);
  // The list starts non-empty, so the later check shows it was emptied.
  TStrings list{"old"};
  try {
    compressor->ExtractFiles(archive, dir.file("out"), &list, nullptr);
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Stornováno uživatelem", e.Message());
  }
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(compressor->GetAborted());
  // The sub folder stays but holds nothing, and a.txt, which was complete, was removed.
  EXPECT_EQ((std::vector<std::string>{"keep.txt", "sub"}), FolderContents(dir.file("out")));
  EXPECT_TRUE(FolderContents(dir.file("out/sub")).empty());
  ASSERT_FALSE(listener.messages.empty());
  // The message names only the archive's file name, not its path, followed by the truncated
  // percent.
  EXPECT_EQ("Dekomprimuji soubor \"c.fxc\", hotovo " + std::to_string(listener.percents[0]) + "%",
            listener.messages[0]);

  // Listing still works after the cancelled operation and does not touch the archive.
  const std::string before = ReadFileBytes(archive);
  TStrings names;
  EXPECT_EQ(2, compressor->GetArchiveFilenames(archive, &names));
  EXPECT_EQ(before, ReadFileBytes(archive));
}

TEST_F(FxcCompressorTest, DamagedArchiveNeverReplacesAGoodFile) {
  const std::string archive = dir.file("bad.fxc");
  fxc().FlexCompress().SetCompressionMode(1);
  // Two halves of different bytes make the data span more than one block at this level.
  WriteFileBytes(dir.file("src/big.bin"), std::string(250000, 'q') + std::string(250000, 'r'));
  compressor->CompressFiles({dir.file("src/big.bin")}, archive, "");
  std::string bytes = ReadFileBytes(archive);
  bytes[bytes.size() - 60] ^= 0x10;  // inside the last block's data
  WriteFileBytes(archive, bytes);
  WriteFileBytes(dir.file("out/big.bin"), "good old content");

  try {
    compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Archiv \"" + archive + "\" je poškozený nebo neúplný", e.Message());
  }
  // The damaged entry was written to a temporary file, so the file already at its destination
  // keeps its content.
  EXPECT_EQ("good old content", ReadFileBytes(dir.file("out/big.bin")));
  EXPECT_EQ((std::vector<std::string>{"big.bin"}), FolderContents(dir.file("out")));
}

TEST_F(FxcCompressorTest, UnsafeEntryNamesAreRefused) {
  // Parent steps, an absolute path and a climb hidden after a subfolder are each refused.
  for (const char* name : {"../escape.txt", "/abs.txt", "sub/../../x"}) {
    const std::string archive = dir.file("evil.fxc");
    {
      TFileStream out(archive, TFileStream::Mode::fmCreate);
      TFxcArchive engine;
      engine.Create(out, archive);
      TMemoryStream harmless("ok"), payload("payload");
      // A harmless entry comes first, so an empty output folder shows that even acceptable entries
      // are not written once any name is refused.
      engine.AddFromStream("harmless.txt", harmless, TFxcEntryOptions{});
      engine.AddFromStream(name, payload, TFxcEntryOptions{});
      engine.Finish();
    }
    try {
      compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr);
      ADD_FAILURE() << name;
    } catch (const EHFBDBCompressError& e) {
      EXPECT_NE(std::string::npos, e.Message().find("nepřípustné jméno")) << e.Message();
    }
    EXPECT_TRUE(FolderContents(dir.file("out")).empty()) << name;
  }
  // No file escaped the output folder and no temporary file was left beside the archive.
  EXPECT_EQ((std::vector<std::string>{"evil.fxc", "out", "src"}), FolderContents(dir.path()));
}

TEST_F(FxcCompressorTest, CompressionReportsProgressAndCanBeCancelled) {
  fxc().FlexCompress().SetCompressionMode(1);
  const std::string data(600000, 'z');
  TMemoryStream source(data), archive;
  compressor->SetCBProgress(&listener);
  compressor->CompressStream(source, archive, "");
  ASSERT_FALSE(listener.percents.empty());
  // The last report is 100 and the reports never go down.
  EXPECT_EQ(100, listener.percents.back());
  EXPECT_TRUE(std::is_sorted(listener.percents.begin(), listener.percents.end()));

  listener.refuseAt = 1;
  listener.percents.clear();
  listener.messages.clear();
  EXPECT_THROW(compressor->CompressStream(source, archive, ""), EHFBDBCompressError);
  // Refusing the first report stops compression at once, so exactly one report arrives.
  EXPECT_EQ(1u, listener.percents.size());
  EXPECT_TRUE(compressor->GetAborted());
}

}  // namespace
