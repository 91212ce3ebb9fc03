/*
 * Tests for the THDBCompressor base class, run through a recording back-end that logs each hook it
 * receives. The tests check the registry of compressor classes by archive extension and reference
 * counting by creation choice. They check that sources and archives are validated before any
 * back-end call, and that stream operations rewind both streams. They check that progress goes to
 * the OnProgress event first and then to the listener, and that a refusal cancels the operation.
 * They also cover which entries a folder walk packs and how file-name masks match.
 */
#include "compression/compressor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "compression/fxc_compressor.h"
#include "compression/sevenzip_compressor.h"
#include "compression/standard_compressors.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// One progress call as the listener received it, copied so a test can inspect kind, data and
// message after the operation ends.
struct Report {
  THDBProgressKind kind;
  THDBVariant data;
  std::string msg;
};

// A listener that records every report and answers as told.
class RecordingListener : public THDBInterfacedObject, public IHDBProgress {
 public:
  RecordingListener() : THDBInterfacedObject(false) {}
  bool IsAborted() override { return false; }
  // Logs every call, then returns `answer`; setting it to false is how a test makes the listener
  // refuse and abort the running operation.
  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override {
    reports.push_back({AKind, AData, AMsg});
    return answer;
  }
  std::vector<Report> reports;
  bool answer = true;
};

// A back-end that records what the template hands it, and can report progress while it works.
class RecordingCompressor : public THDBCompressor {
 public:
  // `canAbort` is what GetCanAbort reports; the destructor sets `*destroyed`, so a test can see
  // the object was deleted without touching it afterwards.
  explicit RecordingCompressor(bool AUseRefCount, bool canAbort = true, bool* destroyed = nullptr)
      : THDBCompressor(AUseRefCount), canAbort_(canAbort), destroyed_(destroyed) {}
  ~RecordingCompressor() override {
    if (destroyed_) *destroyed_ = true;
  }
  static std::string GetArchiveExt() { return ".rec"; }
  bool GetCanAbort() override { return canAbort_; }
  std::string GetPassword() override { return {}; }
  void SetPassword(const std::string&) override {}
  int32_t GetArchiveFilenames(const std::string&, TStrings*) override { return 0; }
  std::string GetCompressType() override { return "recording"; }
  // Exposes the protected FAborted flag, set by CancelOperation or by a refused progress report.
  bool Aborted() const { return FAborted; }

  // One entry per back-end hook, suffixed with FCurrentProgressMsg, which shows which progress
  // message the base set before calling the hook.
  std::vector<std::string> calls;
  TStrings files;
  std::string root;
  // Stays -1 until a stream hook runs and records the source position it was handed.
  int64_t sourcePositionSeen = -1;
  bool archiveExistedAtBackEnd = false;
  bool reportDuringWork = false;

 protected:
  void DoCompressFiles(const TStrings& AFilenames, const std::string& AZipFilename,
                       const std::string& ARootDir) override {
    // The base class's operation has already run its checks and chosen this message by the time
    // the hook runs.
    calls.push_back("DoCompressFiles " + FCurrentProgressMsg);
    files = AFilenames;
    root = ARootDir;
    struct stat st {};
    // Records whether the archive file existed when the hook started; the tests expect false,
    // because the base deletes an old archive before calling it.
    archiveExistedAtBackEnd = ::stat(AZipFilename.c_str(), &st) == 0;
    Work();
  }
  void DoCompressStream(TStream& ASrc, TStream& Adest, const std::string&) override {
    calls.push_back("DoCompressStream " + FCurrentProgressMsg);
    sourcePositionSeen = ASrc.Position();
    // Leaving the source at its end means a position of 0 after CompressStream can only come from
    // the base rewinding it after the hook.
    ASrc.Seek(0, TSeekOrigin::soEnd);
    Adest.WriteBuffer("xyz", 3);
    Work();
  }
  int32_t DoExtractFiles(const std::string&, const std::string&, TStrings* AFileList, const TStrings*) override {
    calls.push_back("DoExtractFiles " + FCurrentProgressMsg);
    // Added after the base has cleared the list, so a test can tell the cleared list from the kept
    // one.
    if (AFileList) AFileList->push_back("new");
    Work();
    // An arbitrary count, so a test can see that ExtractFiles returns the back-end's result
    // unchanged.
    return 7;
  }
  void DoExtractStream(TStream& ASrc, TStream& ADest, const std::string&) override {
    calls.push_back("DoExtractStream " + FCurrentProgressMsg);
    sourcePositionSeen = ASrc.Position();
    ADest.WriteBuffer("abc", 3);
    Work();
  }

 private:
  void Work() {
    // Reporting mid-operation sends the listener's answer back through ShowProgress, so a refusal
    // can abort the operation.
    if (reportDuringWork) ShowProgress(THDBProgressKind::pkProgress, int64_t{50}, "half");
  }
  bool canAbort_;
  bool* destroyed_;
};

class CompressorTest : public ::testing::Test {
 protected:
  TempDir dir;
  RecordingListener listener;
};

TEST_F(CompressorTest, RegistryFindsClassesByExtensionIgnoringAsciiCase) {
  const THDBCompressorClass rec = THDBCompressor::ClassOf<RecordingCompressor>();
  // Registers the same class twice, once by class value and once by template; the count check
  // below expects a single entry.
  THDBCompressor::RegisterCompressor(rec);
  THDBCompressor::RegisterCompressor<RecordingCompressor>();
  const auto classes = THDBCompressor::RegisteredCompressors();
  EXPECT_EQ(1, std::count(classes.begin(), classes.end(), rec));
  // The lookup folds ASCII case (".REC" finds ".rec"), but the dot is part of the key, so "rec"
  // finds nothing.
  EXPECT_EQ(rec, THDBCompressor::GetCompressorClassForArchiveExt(".REC", true));
  EXPECT_EQ(nullptr, THDBCompressor::GetCompressorClassForArchiveExt("rec", false));

  THDBCompressor::UnregisterCompressor<RecordingCompressor>();
  // Removing a class that is not registered is a no-op, so the unregistering may run twice.
  THDBCompressor::UnregisterCompressor(rec);  // absent: nothing happens
  EXPECT_EQ(nullptr, THDBCompressor::GetCompressorClassForArchiveExt(".rec", false));
  // The EHFBDBCompressError handler comes first, so a throw of that class fails the test before
  // the general Exception handler could catch it.
  try {
    THDBCompressor::CreateCompressorForExt(".Rec", true);
    FAIL() << "created a compressor for an unregistered extension";
  } catch (const EHFBDBCompressError&) {
    FAIL() << "the lookup raises the general class";
  } catch (const Exception& e) {
    EXPECT_EQ("Pro archiv \".Rec\" není registrován žádný kompresor", e.Message());
  }
}

TEST_F(CompressorTest, StandardCompressorsRegisterInOrder) {
  RegisterStandardCompressors();
  // Repeated registration adds no duplicates; the order stays 7z, zip, fxc.
  RegisterStandardCompressors();
  const auto classes = THDBCompressor::RegisteredCompressors();
  ASSERT_EQ(3u, classes.size());
  EXPECT_EQ(".7z", classes[0]->GetArchiveExt());
  EXPECT_EQ(".zip", classes[1]->GetArchiveExt());
  EXPECT_EQ(".fxc", classes[2]->GetArchiveExt());
  IHDBCompressorPtr fxc(THDBCompressor::CreateCompressorForExt(".FXC", true));
  EXPECT_NE(nullptr, dynamic_cast<TFBDBFlexCompressor*>(fxc.get()));
  IHDBCompressorPtr zip(THDBCompressor::CreateCompressorForExt(".zip", true));
  // The zip class reports the 7-zip compress type: the 7-zip back-end handles .zip too.
  EXPECT_EQ("Jcl 7-zip", zip->GetCompressType());
}

TEST_F(CompressorTest, ReferenceCountingFollowsTheCreationChoice) {
  bool destroyed = false;
  {
    // Two counted references: the object must survive the first going out of scope and be deleted
    // only when the last one goes.
    IHDBCompressorPtr counted(new RecordingCompressor(true, true, &destroyed));
    IHDBCompressorPtr copy = counted;
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);

  destroyed = false;
  auto* uncounted = new RecordingCompressor(false, true, &destroyed);
  // An uncounted object answers -1 to _AddRef and _Release and is never freed by them, so the
  // owner must delete it.
  EXPECT_EQ(-1, uncounted->_AddRef());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, uncounted->_Release());
  { IHDBCompressorPtr reference(uncounted); }
  EXPECT_FALSE(destroyed);
  delete uncounted;
  EXPECT_TRUE(destroyed);
}

TEST_F(CompressorTest, CompressFilesChecksSourcesBeforeTouchingTheArchive) {
  const std::string archive = dir.file("old.rec");
  WriteFileBytes(archive, "previous archive");
  WriteFileBytes(dir.file("a.txt"), "a");
  RecordingCompressor c(false);
  try {
    // Only the first missing source is named ("missing1"). The check runs before any back-end call
    // and before the old archive is touched.
    c.CompressFiles({dir.file("a.txt"), dir.file("missing1"), dir.file("missing2")}, archive, "");
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Soubor \"" + dir.file("missing1") + "\" neexistuje", e.Message());
  }
  EXPECT_TRUE(c.calls.empty());
  EXPECT_EQ("previous archive", ReadFileBytes(archive));

  // Once every source exists, the old archive is replaced and ARootDir reaches the back-end
  // unchanged.
  c.CompressFiles({dir.file("a.txt")}, archive, dir.path());
  ASSERT_EQ(1u, c.calls.size());
  EXPECT_EQ("DoCompressFiles Komprimuji soubor \"%s\", hotovo %d%%", c.calls[0]);
  EXPECT_FALSE(c.archiveExistedAtBackEnd);  // deleted before the back-end writes a new one
  EXPECT_EQ(dir.path(), c.root);
}

TEST_F(CompressorTest, ExtractFilesOfAMissingArchiveKeepsTheList) {
  RecordingCompressor c(false);
  TStrings list{"kept"};
  try {
    // A missing archive throws before the caller's list is cleared, so "kept" survives.
    c.ExtractFiles(dir.file("none.rec"), dir.path(), &list, nullptr);
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Soubor \"" + dir.file("none.rec") + "\" neexistuje", e.Message());
  }
  EXPECT_EQ(TStrings{"kept"}, list);

  WriteFileBytes(dir.file("x.rec"), "");
  EXPECT_EQ(7, c.ExtractFiles(dir.file("x.rec"), dir.path(), &list, nullptr));
  EXPECT_EQ(TStrings{"new"}, list);  // cleared, then filled by the back-end
  EXPECT_EQ("DoExtractFiles Dekomprimuji soubor \"%s\", hotovo %d%%", c.calls.back());
}

TEST_F(CompressorTest, StreamOperationsRewindBothStreams) {
  RecordingCompressor c(false);
  TMemoryStream source("0123456789"), dest;
  // Starting from positions 4 and 5 shows the back-end is always handed the source at 0, and both
  // streams are at 0 afterwards.
  source.SetPosition(4);
  c.CompressStream(source, dest, "n");
  EXPECT_EQ(0, c.sourcePositionSeen);
  EXPECT_EQ(0, source.Position());
  EXPECT_EQ(0, dest.Position());
  EXPECT_EQ("xyz", dest.Bytes());

  TMemoryStream out;
  source.SetPosition(5);
  c.ExtractStream(source, out, "n");
  EXPECT_EQ(0, c.sourcePositionSeen);
  EXPECT_EQ(0, source.Position());
  EXPECT_EQ(0, out.Position());
  EXPECT_EQ("DoExtractStream Dekomprimuji soubor \"%s\", hotovo %d%%", c.calls.back());
}

TEST_F(CompressorTest, CanAbortFalseAnnouncesItAtEveryOperation) {
  WriteFileBytes(dir.file("a"), "a");
  // With CanAbort false, each of the four operations first reports pkSetCanAbort with false and an
  // empty message: four reports. With CanAbort true, none are reported.
  for (bool canAbort : {false, true}) {
    RecordingCompressor c(false, canAbort);
    c.SetCBProgress(&listener);
    listener.reports.clear();
    TMemoryStream s("data"), d;
    c.CompressFiles({dir.file("a")}, dir.file("a.rec"), "");
    c.CompressStream(s, d, "");
    WriteFileBytes(dir.file("a.rec"), "");
    c.ExtractFiles(dir.file("a.rec"), dir.path(), nullptr, nullptr);
    c.ExtractStream(s, d, "");
    if (canAbort) {
      EXPECT_TRUE(listener.reports.empty());
    } else {
      ASSERT_EQ(4u, listener.reports.size());
      for (const Report& r : listener.reports) {
        EXPECT_EQ(THDBProgressKind::pkSetCanAbort, r.kind);
        EXPECT_EQ(THDBVariant(false), r.data);
        EXPECT_EQ("", r.msg);
      }
    }
    // CancelOperation sets the abort flag only when the back-end can abort.
    c.CancelOperation();
    EXPECT_EQ(canAbort, c.Aborted()) << "CancelOperation with CanAbort " << canAbort;
  }
}

TEST_F(CompressorTest, ListenerRefusalCancelsWithStornovano) {
  RecordingCompressor c(false);
  c.reportDuringWork = true;
  c.SetCBProgress(&listener);
  listener.answer = false;
  TMemoryStream s("data"), d;
  try {
    // The listener refuses the back-end's mid-work report, so the operation throws "Stornováno
    // uživatelem" and leaves the abort flag set.
    c.CompressStream(s, d, "");
    FAIL();
  } catch (const EHFBDBCompressError& e) {
    EXPECT_EQ("Stornováno uživatelem", e.Message());
  }
  EXPECT_TRUE(c.GetAborted());
  listener.answer = true;
  // A fresh operation clears the flag left by the refused one.
  c.CompressStream(s, d, "");  // the next operation starts clear
  EXPECT_FALSE(c.GetAborted());
}

// The event is asked first, with a null sender, and a refusal of a progress or message kind stops
// there. Example, row 2: the event refuses pkProgress, so ShowProgress returns false, the listener
// is not asked and the compressor is aborted. Row 4: the same refusal of pkSetCanAbort is ignored:
// the result is true and the listener is still asked. Row 7: the listener refuses pkDone, giving
// false but no abort.
TEST_F(CompressorTest, ShowProgressAsksOnProgressThenTheListener) {
  struct Case {
    bool hasEvent, eventAnswer, hasListener, listenerAnswer;
    THDBProgressKind kind;
    bool expected, listenerAsked, aborted;
  } cases[] = {
      {false, true, false, true, THDBProgressKind::pkProgress, true, false, false},
      {true, false, true, true, THDBProgressKind::pkProgress, false, false, true},
      {true, false, true, true, THDBProgressKind::pkMsg, false, false, true},
      {true, false, true, true, THDBProgressKind::pkSetCanAbort, true, true, false},
      {true, false, false, true, THDBProgressKind::pkError, true, false, false},
      {true, true, true, false, THDBProgressKind::pkMsgProgress, false, true, true},
      {false, true, true, false, THDBProgressKind::pkDone, false, true, false},
      {true, true, true, true, THDBProgressKind::pkMsg, true, true, false},
  };
  int index = 0;
  for (const Case& k : cases) {
    RecordingListener l;  // outlives the compressor that refers to it
    RecordingCompressor c(false);
    l.answer = k.listenerAnswer;
    int eventCalls = 0;
    if (k.hasEvent)
      c.SetOnProgress([&](IHDBProgress* sender, THDBProgressKind, const THDBVariant&, const std::string&) {
        EXPECT_EQ(nullptr, sender);
        ++eventCalls;
        return k.eventAnswer;
      });
    if (k.hasListener) c.SetCBProgress(&l);
    EXPECT_EQ(k.expected, c.ShowProgress(k.kind, int64_t{1}, "m")) << "case " << index;
    EXPECT_EQ(k.listenerAsked, !l.reports.empty()) << "case " << index;
    EXPECT_EQ(k.hasEvent ? 1 : 0, eventCalls) << "case " << index;
    EXPECT_EQ(k.aborted, c.Aborted()) << "case " << index;
    ++index;
  }
}

TEST_F(CompressorTest, FreeProgressRoutines) {
  // With a null listener, CBShowProgress answers true and CBSetCanAbort does nothing.
  EXPECT_TRUE(CBShowProgress(nullptr, THDBProgressKind::pkMsg, {}, "x"));
  CBSetCanAbort(nullptr, true);
  listener.answer = false;
  EXPECT_FALSE(CBShowProgress(&listener, THDBProgressKind::pkMsg, int32_t{3}, "x"));
  // CBSetCanAbort forwards its flag as a pkSetCanAbort report; it is the second report recorded,
  // after the refused message.
  CBSetCanAbort(&listener, true);
  ASSERT_EQ(2u, listener.reports.size());
  EXPECT_EQ(THDBProgressKind::pkSetCanAbort, listener.reports[1].kind);
  EXPECT_EQ(THDBVariant(true), listener.reports[1].data);
}

TEST_F(CompressorTest, CompressDirCollectsDepthFirst) {
  RecordingCompressor c(false);
  ::mkdir(dir.file("empty").c_str(), 0777);
  // An empty folder gives an empty file list, and the folder itself becomes the root.
  c.CompressDir(dir.file("empty"), dir.file("e.rec"));
  EXPECT_TRUE(c.files.empty());
  EXPECT_EQ(dir.file("empty"), c.root);

  ::mkdir(dir.file("tree").c_str(), 0777);
  ::mkdir(dir.file("tree/sub").c_str(), 0777);
  WriteFileBytes(dir.file("tree/sub/.hidden"), "h");
  WriteFileBytes(dir.file("tree/top"), "t");
  c.CompressDir(dir.file("tree"), dir.file("t.rec"));
  // The walk order is not fixed, so the list is sorted before comparing; hidden files are
  // included.
  TStrings sorted = c.files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((TStrings{dir.file("tree/sub/.hidden"), dir.file("tree/top")}), sorted);
}

// One rule for listing and checking: what stat (following links) calls a regular file is packed;
// real folders are descended, links to folders are not (no loops); dangling links, pipes and
// sockets are passed over and never opened.
TEST_F(CompressorTest, CompressDirPassesOverLinksToFoldersAndSpecialFiles) {
  ::mkdir(dir.file("tree").c_str(), 0777);
  ::mkdir(dir.file("tree/sub").c_str(), 0777);
  WriteFileBytes(dir.file("tree/sub/file"), "content");
  ASSERT_EQ(0, ::symlink("sub/file", dir.file("tree/filelink").c_str()));
  ASSERT_EQ(0, ::symlink("sub", dir.file("tree/dirlink").c_str()));
  ASSERT_EQ(0, ::symlink("..", dir.file("tree/sub/loop").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere", dir.file("tree/dangling").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.file("tree/pipe").c_str(), 0600));
  // A bound Unix socket puts a real socket node in the tree for the walk to meet.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.file("tree/socket");
  // Checks the path fits in sun_path with its terminator before strcpy copies it.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)));

  RecordingCompressor c(false);
  c.CompressDir(dir.file("tree"), dir.file("t.rec"));
  TStrings sorted = c.files;
  std::sort(sorted.begin(), sorted.end());
  // The file link is followed and packed. The folder link, the loop link, the dangling link, the
  // pipe and the socket are all passed over.
  EXPECT_EQ((TStrings{dir.file("tree/filelink"), dir.file("tree/sub/file")}), sorted);

  // A real back-end packs the link as the file's content, and nothing temporary stays.
  TFBDBFlexCompressor fxc(false);
  fxc.CompressDir(dir.file("tree/"), dir.file("t.fxc"));
  ::mkdir(dir.file("out").c_str(), 0777);
  // Two entries, filelink and sub/file; extraction returns that count.
  EXPECT_EQ(2, fxc.ExtractFiles(dir.file("t.fxc"), dir.file("out"), nullptr, nullptr));
  EXPECT_EQ("content", ReadFileBytes(dir.file("out/filelink")));
  EXPECT_EQ("content", ReadFileBytes(dir.file("out/sub/file")));
  // Only the archive, the source tree and the output folder remain in the temporary folder.
  EXPECT_EQ((TStrings{"out", "t.fxc", "tree"}), FolderContents(dir.path()));
  ::close(sock);

  // Listed by hand, the same kinds are refused by the check before anything is opened.
  for (const char* name : {"tree/dirlink", "tree/dangling", "tree/pipe", "tree/socket"}) {
    try {
      // CompressFiles runs the same existence check as the walk, so each of these kinds is
      // reported as not existing.
      fxc.CompressFiles({dir.file(name)}, dir.file("x.fxc"), "");
      ADD_FAILURE() << name;
    } catch (const EHFBDBCompressError& e) {
      EXPECT_EQ("Soubor \"" + dir.file(name) + "\" neexistuje", e.Message());
    }
  }
}

// "*." matches only names without a dot. An empty mask, "*" and "*.*" match everything. "?" is
// exactly one character, including the two-byte "č". Case folding also covers Czech letters. The
// "*a*a*a*" cases need the stars to backtrack.
TEST(FileNameMatchTest, Masks) {
  struct Case {
    const char* name;
    const char* mask;
    bool caseSensitive;
    bool expected;
  } cases[] = {
      {"readme", "*.", false, true},
      {"readme.txt", "*.", false, false},
      {"a.txt", "*.TXT", false, true},
      {"a.txt", "*.TXT", true, false},
      {"ab.txt", "?.txt", false, false},
      {"a.txt", "?.txt", false, true},
      {"anything", "", true, true},
      {"anything", "*", true, true},
      {"anything", "*.*", true, true},
      {"x.tar.gz", "*.gz", false, true},
      {"x.tar.gz", "*.tar", false, false},
      {"data1.db", "data?.d*", false, true},
      {"žluťoučký.txt", "ŽLUŤ*.TXT", false, true},
      {"č.txt", "?.txt", false, true},
      {"aaa", "*a*a*a*", false, true},
      {"aa", "*a*a*a*", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, THDBCompressor::IsFileNameMatch(c.name, c.mask, c.caseSensitive))
        << c.name << " ~ " << c.mask << " case-sensitive " << c.caseSensitive;
  // An empty mask list matches nothing; with several masks, matching any one of them is enough.
  EXPECT_FALSE(THDBCompressor::IsFileNameMatch("a.txt", TStrings{}, false));
  EXPECT_TRUE(THDBCompressor::IsFileNameMatch("a.txt", TStrings{"*.doc", "a.*"}, false));
}

}  // namespace
