/*
 * Runs the Firebird-bound client-file store end to end on an embedded database. Each fixture case
 * saves rows through the save path, then runs CheckAndUpdateFilesFromDB against a temporary
 * program folder and compares counts, files, reports and error messages. A decision table covers
 * the flag combinations. Further cases cover digests that spare reads, kept and staged files, the
 * restart batch, file modes, cleanup of temporaries, refused names, progress codes, event hooks,
 * locales, links, the older on-disk structure and the platform column. A parallel case checks that
 * eight threads leave what one thread leaves, and a last case needs a separate server and runs a
 * save, update, disconnection and kept-file write over TCP.
 */
#include "clientfiles/file_update_fb.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "clientfiles/replacement_file.h"
#include "compression/standard_compressors.h"
#include "database/connection/connection_helper.h"
#include "platform/base/temporary_file.h"
#include "platform/base/text_encoding.h"
#include "platform/fb/blob.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/reference_sha512.h"
#include "tools/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using F = TFileUpdateFlag;

// HASH holds 64 raw bytes, the size of a SHA-512 digest, and the primary key allows one row per
// stored name.
const char kCreateTable[] =
    "create table KLIENT_SOUBORY ("
    " JMENO_SOUBORU varchar(250) not null primary key,"
    " HASH char(64) character set octets,"
    " SOUBOR blob sub_type 0,"
    " PRIZNAK integer)";

// Every regular file under a folder with its content, by path relative to it.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keys are paths relative to the root, so snapshots of different roots are equal when their
  // trees match; empty folders leave no entry.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFileBytes(entry.path());
  return files;
}

struct Report {
  int32_t type;
  int32_t progress;
  std::string msg;
};

// Each case gets a fresh embedded database with the table, an open connection and a store whose
// program and restart folders live under a temporary folder; connection_ must exist before
// Configure hands it to the store.
class ClientFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardCompressors();
    db_.Exec({kCreateTable});
    connection_ = db_.NewConnection("IBCConVarnex");
    connection_->Open();
    Configure(store_);
    appDir_ = work_.file("app");
    fs::create_directories(appDir_);
    store_.AppDir = appDir_;
    store_.SetRestartFilesDir(work_.file("restart_files"));
  }

  void Configure(THVIBDACFileUpdate& store) {
    store.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store);
    store.SetDatabase(connection_.get());
  }

  // Stores `content` under `storedName` through the save path.
  void Store(const std::string& storedName, const std::string& content, TFileUpdateFlags flags = {}) {
    // A new numbered source file per call, so repeated saves of one stored name never reuse a
    // source path.
    const std::string source = work_.file("source/" + std::to_string(sourceCounter_++));
    WriteFileBytes(source, content);
    store_.SaveFileToDB(source, storedName, flags, {});
  }

  void ClearTable() { db_.Exec({"delete from KLIENT_SOUBORY"}); }

  // The stored names of the table's rows, in the server's order.
  std::vector<std::string> StoredNames() {
    // A transaction separate from the store's internal one.
    TIBCTransaction transaction(connection_.get());
    TIBCQuery query(connection_.get());
    query.SetTransaction(&transaction);
    query.SetSQL("select JMENO_SOUBORU from KLIENT_SOUBORY");
    query.Open();
    std::vector<std::string> names;
    for (; !query.Eof(); query.Next()) names.push_back(query.Fields(0).AsString());
    query.Close();
    return names;
  }

  std::string App(const std::string& relative) const { return appDir_ + "/" + relative; }

  EmbeddedDatabase db_;
  TempDir work_;
  std::unique_ptr<TIBCConnection> connection_;
  // Declared after connection_, so the store is destroyed first and unhooks its notification from
  // a connection that still exists.
  THVIBDACFileUpdate store_;
  std::string appDir_;
  int sourceCounter_ = 0;
};

// --- the decision table ---------------------------------------------------------------------

enum class Local { Missing, MissingDir, Same, Different };

struct DecisionCase {
  const char* title;
  Local local;
  TFileUpdateFlags flags;
  // The expected return of CheckAndUpdateFilesFromDB for this one row.
  int counted;
  const char* afterCheck;       // content at the path after the check, nullptr: no file
  const char* afterDisconnect;  // content after UpdateAfterDisconnectFiles
  bool staged;                  // a staged copy and copy.bat were written
};

// Lets failure messages name the case by its title.
std::ostream& operator<<(std::ostream& out, const DecisionCase& c) { return out << c.title; }

TEST_F(ClientFileStoreTest, DecisionTable) {
  // Each case runs alone on a cleared table and folders. For example, in "missing, after
  // disconnect" the check counts the row and leaves an empty file (afterCheck ""), and the content
  // arrives only with UpdateAfterDisconnectFiles. In "missing, after restart" the content is
  // staged instead, and the path keeps the empty file even after the disconnection step.
  const DecisionCase cases[] = {
      {"same content", Local::Same, {}, 0, "NEW", "NEW", false},
      {"different content", Local::Different, {}, 1, "NEW", "NEW", false},
      {"missing", Local::Missing, {}, 1, "NEW", "NEW", false},
      {"missing folder", Local::MissingDir, {}, 1, "NEW", "NEW", false},
      {"exists, only if missing", Local::Different, {F::fufOnlyIfDoesntExists}, 0, "OLD", "OLD", false},
      {"missing, only if missing", Local::Missing, {F::fufOnlyIfDoesntExists}, 1, "NEW", "NEW", false},
      {"exists, only if present", Local::Different, {F::fufOnlyIfExists}, 1, "NEW", "NEW", false},
      {"same, only if present", Local::Same, {F::fufOnlyIfExists}, 0, "NEW", "NEW", false},
      {"missing, only if present", Local::Missing, {F::fufOnlyIfExists}, 0, nullptr, nullptr, false},
      {"different, after disconnect", Local::Different, {F::fufAfterDisconnect}, 1, "OLD", "NEW", false},
      {"same, after disconnect", Local::Same, {F::fufAfterDisconnect}, 0, "NEW", "NEW", false},
      {"missing, after disconnect", Local::Missing, {F::fufAfterDisconnect}, 1, "", "NEW", false},
      {"different, after restart", Local::Different, {F::fufAfterRestart}, 1, "OLD", "OLD", true},
      {"same, after restart", Local::Same, {F::fufAfterRestart}, 0, "NEW", "NEW", false},
      {"missing, after restart", Local::Missing, {F::fufAfterRestart}, 1, "", "", true},
      {"restart and disconnect", Local::Different, {F::fufAfterRestart, F::fufAfterDisconnect}, 1, "OLD", "OLD", true},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.title);
    ClearTable();
    fs::remove_all(appDir_);
    fs::remove_all(store_.RestartFilesDir());
    fs::create_directories(appDir_);
    fs::create_directories(store_.RestartFilesDir());
    // MissingDir puts the file under two folders that do not exist, so the run must create both.
    const std::string sub = c.local == Local::MissingDir ? "new/deeper/" : "bin/";
    const std::string path = App(sub + "x.dll");
    if (c.local == Local::Same) WriteFileBytes(path, "NEW");
    if (c.local == Local::Different) WriteFileBytes(path, "OLD");
    // Missing keeps the folder but not the file.
    if (c.local == Local::Missing) fs::create_directories(App(sub));
    // The stored name uses backslashes, e.g. "bin/" becomes "<app>\bin\x.dll".
    Store("<app>\\" + sub.substr(0, sub.size() - 1) + "\\x.dll", "NEW", c.flags);

    EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), c.counted) << c;
    if (c.afterCheck) {
      EXPECT_EQ(ReadFileBytes(path), c.afterCheck) << c;
    } else {
      EXPECT_FALSE(fs::exists(path)) << c;
    }
    EXPECT_EQ(fs::exists(store_.RestartBatFileName()), c.staged) << c;
    if (c.staged) {
      EXPECT_EQ(ReadFileBytes(store_.RestartFilesDir() + "/x.dll"), "NEW") << c;
    }

    // Runs for every case, so rows that were not kept must come through this step unchanged.
    store_.UpdateAfterDisconnectFiles();
    if (c.afterDisconnect) {
      EXPECT_EQ(ReadFileBytes(path), c.afterDisconnect) << c;
    }
  }
}

TEST_F(ClientFileStoreTest, UpToDateFilesAreNotReadFromTheDatabaseNorWritten) {
  // Twenty files of distinct lengths (1000, 1777, 2554 ... bytes) and fills, each already on disk
  // with its stored content.
  for (int i = 0; i < 20; ++i) {
    const std::string content = std::string(1000 + i * 777, static_cast<char>('a' + i));
    WriteFileBytes(App("lib/f" + std::to_string(i)), content);
    Store("<app>\\lib\\f" + std::to_string(i), content);
  }
  // The inode shows replacement: a file swapped in through a temporary gets a new inode even with
  // the same bytes.
  struct stat before {};
  ASSERT_EQ(stat(App("lib/f3").c_str(), &before), 0);
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 0);
  // All digests matched, so no blob was read.
  EXPECT_EQ(store_.BlobsRead(), 0);
  struct stat after {};
  ASSERT_EQ(stat(App("lib/f3").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced

  // One file changed behind the store's back: exactly that one is read and written.
  WriteFileBytes(App("lib/f7"), "changed");
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  EXPECT_EQ(store_.BlobsRead(), 1);
  // Row 7 is filled with 'a' + 7, i.e. 'h', and is 1000 + 7 * 777 = 6439 bytes long.
  EXPECT_EQ(ReadFileBytes(App("lib/f7")), std::string(1000 + 7 * 777, 'h'));
}

TEST_F(ClientFileStoreTest, MissingStoredDigestNeverMatches) {
  Store("<app>\\same.dll", "same");
  WriteFileBytes(App("same.dll"), "same");
  // With the stored digest null, the identical local file is counted and rewritten with the same
  // bytes.
  db_.Exec({"update KLIENT_SOUBORY set HASH = null"});
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  EXPECT_EQ(ReadFileBytes(App("same.dll")), "same");
}

TEST_F(ClientFileStoreTest, KeptFilesAreWrittenAfterTheDisconnectionInReverseOrder) {
  // Two stored names with the same local path: the first row's content must win, because the
  // kept files are written from the last row to the first.
  Store("<app>\\bin\\core.dll", "first row", {F::fufAfterDisconnect});
  // "<APP>" in capitals leads to the same local file as "<app>", so the two rows collide.
  Store("<APP>\\bin\\core.dll", "second row", {F::fufAfterDisconnect});
  Store("<app>\\bin\\empty.dll", "", {F::fufAfterDisconnect});
  // The file in the way stays until the disconnection step.
  WriteFileBytes(App("bin/core.dll"), "in use by the running program");

  // All three rows count, though nothing has been written to core.dll yet.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 3);
  EXPECT_EQ(ReadFileBytes(App("bin/core.dll")), "in use by the running program");
  ASSERT_EQ(store_.AfterDisconnectFiles().size(), 3u);

  // The kept contents are in memory, so the closed connection does not stop the next step.
  connection_->Close();
  EXPECT_EQ(store_.UpdateAfterDisconnectFiles(), 3);
  EXPECT_EQ(ReadFileBytes(App("bin/core.dll")), "first row");
  EXPECT_EQ(ReadFileBytes(App("bin/empty.dll")), "");
  EXPECT_TRUE(store_.AfterDisconnectFiles().empty());
}

TEST_F(ClientFileStoreTest, KeptFileThatCannotReplaceTheOldOneIsReported) {
  Store("<app>\\bin\\core.dll", "new", {F::fufAfterDisconnect});
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  fs::remove_all(App("bin"));
  // A plain file where the folder bin was makes writing bin/core.dll fail.
  WriteFileBytes(App("bin"), "a file where the folder was");
  const std::string error = MessageOf([&] { store_.UpdateAfterDisconnectFiles(); });
  // rfind at position 0 tests only the prefix; the system error text after it varies.
  EXPECT_EQ(error.rfind("Nepodařilo se odstranit soubor \"" + App("bin/core.dll") + "\":\r\n", 0), 0u) << error;
  EXPECT_EQ(store_.AfterDisconnectFiles().size(), 1u);  // kept until the next check
}

TEST_F(ClientFileStoreTest, StagedFilesAndTheBatchFileByteForByte) {
  // The two staged names differ only in letter case, and the second is expected under the suffix
  // "~2", so staging treats them as one name.
  Store("<app>\\bin\\Účetnictví.dll", "NEW 1", {F::fufAfterRestart});
  Store("<app>\\plugins\\účetnictví.dll", "NEW 2", {F::fufAfterRestart});
  // An unflagged row is written in place and adds no line to the batch.
  Store("<app>\\bin\\plain.dll", "plain", {});
  WriteFileBytes(App("bin/Účetnictví.dll"), "OLD 1");

  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 3);
  const std::string restart = store_.RestartFilesDir();
  EXPECT_EQ(ReadFileBytes(restart + "/Účetnictví.dll"), "NEW 1");
  EXPECT_EQ(ReadFileBytes(restart + "/účetnictví~2.dll"), "NEW 2");
  EXPECT_EQ(ReadFileBytes(App("bin/Účetnictví.dll")), "OLD 1");
  // Each move line ends with ";\r\n", and the batch ends by deleting itself; the whole text is
  // converted to CP1250 before the byte comparison.
  const std::string expected = Utf8ToCodePage("move /Y \"" + restart + "/Účetnictví.dll\" \"" + App("bin/Účetnictví.dll") +
                                                  "\";\r\n"
                                                  "move /Y \"" + restart + "/účetnictví~2.dll\" \"" +
                                                  App("plugins/účetnictví.dll") + "\";\r\n" + "del \"" +
                                                  store_.RestartBatFileName() + "\";\r\n",
                                              "CP1250");
  EXPECT_EQ(ReadFileBytes(store_.RestartBatFileName()), expected);
  EXPECT_NE(expected.find("\xDA\xE8" "etnictv\xED"), std::string::npos);

  // A run that stages nothing leaves the batch file alone.
  ClearTable();
  Store("<app>\\bin\\plain2.dll", "plain", {});
  // This run writes plain2.dll and counts 1, yet the batch still holds the previous run's text.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  EXPECT_EQ(ReadFileBytes(store_.RestartBatFileName()), expected);
}

// New files get the execute bits when their content is an executable image, whichever way they
// are delivered; a file that is replaced keeps its mode.
TEST_F(ClientFileStoreTest, NewProgramsAreExecutableAndReplacedFilesKeepTheirMode) {
  // A umask of 022 fixes the expected modes: 0755 with execute bits, 0644 without.
  const mode_t oldMask = umask(022);
  // 15 bytes with embedded zero bytes, so the length is given; the string starts with the ELF
  // magic of an executable image.
  const std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0 code", 15);
  Store("<app>\\bin\\varnex.exe", elf);
  // A script starting with "#!" also gets execute bits, per the expected 0755.
  Store("<app>\\bin\\run.sh", "#!/bin/sh\nexit 0\n");
  Store("<app>\\bin\\notes.txt", "text");
  Store("<app>\\bin\\held", elf, {F::fufAfterDisconnect});
  Store("<app>\\bin\\later", elf, {F::fufAfterRestart});
  Store("<app>\\bin\\old.sh", "#!/bin/sh\n");
  WriteFileBytes(App("bin/old.sh"), "old");
  // old.sh exists with mode 0600 and is replaced; its mode must stay 0600 although its new content
  // starts with "#!".
  ASSERT_EQ(chmod(App("bin/old.sh").c_str(), 0600), 0);

  // Six counted: every row is missing or differs locally.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 6);
  connection_->Close();
  EXPECT_EQ(store_.UpdateAfterDisconnectFiles(), 1);
  auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(App("bin/varnex.exe")), 0755u);
  EXPECT_EQ(mode(App("bin/run.sh")), 0755u);
  EXPECT_EQ(mode(App("bin/notes.txt")), 0644u);
  EXPECT_EQ(mode(App("bin/held")), 0755u);
  EXPECT_EQ(ReadFileBytes(App("bin/held")), elf);
  // The staged copy already carries execute bits in the restart folder.
  EXPECT_EQ(mode(store_.RestartFilesDir() + "/later"), 0755u);
  EXPECT_EQ(mode(App("bin/old.sh")), 0600u);
  umask(oldMask);
}

// A killed run leaves its temporary files behind in the staging folders; the next run removes
// those beside the folders it writes, and nothing else: no file outside a staging folder, however
// it is named, and not the temporary file of a writer still at work.
TEST_F(ClientFileStoreTest, NextRunRemovesStaleTemporaryFilesOfItsOwnOnly) {
  Store("<app>\\bin\\a.dll", "A");
  Store("<app>\\lib\\sub\\b.dll", "B");
  Store("<app>\\bin\\later.dll", "L", {F::fufAfterRestart});
  WriteFileBytes(App("bin/a.dll"), "A");  // up to date: its folder is still cleaned
  const std::string restart = store_.RestartFilesDir();
  std::vector<std::string> stagingFolders;
  // Staging folders for the three folders the run writes (bin, lib/sub, the restart folder) and
  // for one it never writes (elsewhere), each with owner-only permissions.
  for (const std::string& folder : {App("bin"), App("lib/sub"), restart, App("elsewhere")}) {
    stagingFolders.push_back(TemporaryStagingFolder(folder));
    fs::create_directories(stagingFolders.back());
    fs::permissions(stagingFolders.back(), fs::perms::owner_all, fs::perm_options::replace);
  }
  // Lowercase 16-hex-digit names inside staging folders of written folders: the only files the
  // cleanup removes.
  const std::vector<std::string> stale = {stagingFolders[0] + "/0123456789abcdef",
                                          stagingFolders[1] + "/fedcba9876543210",
                                          stagingFolders[2] + "/00000000deadbeef"};
  // Each survivor misses one condition: it lies outside a staging folder, uses uppercase hex, or
  // lies in the staging folder of a folder the run never writes.
  const std::vector<std::string> others = {App("bin/.a.dll.new-Ab12Cd"),
                                           App("bin/.gone.exe.new-zzzzzz"),
                                           App("lib/sub/.b.dll.new-000000"),
                                           restart + "/.later.dll.new-QwErTy",
                                           App("bin/a.dll.tmp-1234abcd"),
                                           App("bin/0123456789abcdef"),
                                           stagingFolders[0] + "/0123456789ABCDEF",
                                           stagingFolders[3] + "/0123456789abcdef"};
  for (const auto& path : stale) WriteFileBytes(path, "left by a killed run");
  for (const auto& path : others) WriteFileBytes(path, "someone else's");
  // A live writer holds its own temporary in bin's staging folder, which must survive; committing
  // it at the end shows it still works.
  TReplacementFile living(App("bin/notes.txt"));  // a writer at work in the same folder

  // Two counted: b.dll is missing and later.dll is staged; a.dll is up to date.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 2);
  for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : others) EXPECT_EQ(ReadFileBytes(path), "someone else's") << path;
  EXPECT_FALSE(fs::exists(stagingFolders[1])) << "an emptied staging folder is removed";
  EXPECT_EQ(std::distance(fs::directory_iterator(stagingFolders[0]), fs::directory_iterator()), 2)
      << "the living writer's file and the one not of our naming";
  living.Write("x", 1);
  living.Commit();
  EXPECT_EQ(ReadFileBytes(App("bin/notes.txt")), "x");
}

// Stored files may have any valid name, also one like the temporaries of older versions: such
// a file is delivered, and one that is up to date stays as it is and is not counted.
TEST_F(ClientFileStoreTest, StoredFilesNamedLikeTemporariesAreDeliveredAndKept) {
  // Names shaped like ".x.new-xxxxxx" are ordinary stored files here, not temporaries to clean.
  Store("<app>\\bin\\.a.new-abcdef", "delivered");
  Store("<app>\\bin\\.b.new-abcdef", "up to date");
  WriteFileBytes(App("bin/.b.new-abcdef"), "up to date");
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  // The second run finds both files up to date and counts 0.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 0);
  EXPECT_EQ(Snapshot(App("bin")),
            (std::map<std::string, std::string>{{".a.new-abcdef", "delivered"}, {".b.new-abcdef", "up to date"}}));
}

TEST_F(ClientFileStoreTest, CorruptArchiveStopsAtItsRowAndLeavesItsFileAlone) {
  Store("<app>\\a.dll", "A new");
  Store("<app>\\b.dll", "B new");
  // Row three claims an archive but holds plain bytes.
  store_.CompressFiles = false;
  Store("<app>\\c.dll", "this is not an archive of any kind", {F::fufFlexCompress});
  store_.CompressFiles = true;
  Store("<app>\\d.dll", "D new");
  // c.dll and d.dll exist with old content; a.dll and b.dll are missing.
  WriteFileBytes(App("c.dll"), "C old");
  WriteFileBytes(App("d.dll"), "D old");

  // The compressor's own error reaches the caller.
  EXPECT_THROW(store_.CheckAndUpdateFilesFromDB("", false), EHFBDBCompressError);
  // Rows before the failed one are written, the failed row's old file stays, and d.dll after it is
  // never touched.
  EXPECT_EQ(Snapshot(appDir_), (std::map<std::string, std::string>{
                                   {"a.dll", "A new"}, {"b.dll", "B new"}, {"c.dll", "C old"}, {"d.dll", "D old"}}));
  // The clean-up committed, so the internal transaction is no longer active after the throw.
  EXPECT_FALSE(store_.InternalTransaction()->Active());
}

// An error ends the run at its row: the caller sees no event of a later row and no folder of
// one is made, on one thread as on all cores (where later rows are prepared ahead).
TEST_F(ClientFileStoreTest, AFailedRowEndsTheRunBeforeAnythingOfALaterRow) {
  // Five good rows of 5000 bytes come first, then the bad row, then 100 rows each under its own
  // new folder n0 to n99.
  for (int i = 0; i < 5; ++i) Store("<app>\\f" + std::to_string(i) + ".dll", std::string(5000, 'a' + i));
  store_.CompressFiles = false;
  Store("<app>\\bad.dll", "this is not an archive of any kind", {F::fufFlexCompress});
  store_.CompressFiles = true;
  for (int i = 0; i < 100; ++i) Store("<app>\\n" + std::to_string(i) + "\\f.dll", "later row " + std::to_string(i));
  // 1 runs every row on the caller's thread; 0 uses one thread per core.
  for (unsigned threads : {1u, 0u}) {
    SCOPED_TRACE(threads);
    fs::remove_all(appDir_);
    fs::create_directories(appDir_);
    std::vector<std::string> events;
    store_.UpdateThreads = threads;
    // Records each before-load event by its path relative to the program folder.
    store_.OnBeforeLoadFileFromDB = [&](void*, std::string& path, bool&, TFileUpdateFlags&, THOSPlatforms&) {
      events.push_back(path.substr(appDir_.size() + 1));
    };
    EXPECT_THROW(store_.CheckAndUpdateFilesFromDB("", false), EHFBDBCompressError);
    // The failing row's own event fires; none of the 100 later rows' events does, even when they
    // were prepared ahead.
    EXPECT_EQ(events, (std::vector<std::string>{"f0.dll", "f1.dll", "f2.dll", "f3.dll", "f4.dll", "bad.dll"}));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(appDir_)) left.insert(entry.path().filename().string());
    // Only the five good files exist: no later row made its folder.
    EXPECT_EQ(left, (std::set<std::string>{"f0.dll", "f1.dll", "f2.dll", "f3.dll", "f4.dll"}));
  }
}

TEST_F(ClientFileStoreTest, RefusedNamesWriteNothingAnywhere) {
  struct Refused {
    const char* stored;
    TFileUpdateFlags flags;
    const char* message;
  };
  // Refusals read: component name, the message, then the stored name as given.
  const std::string badName = "HVIBDACFileUpdate1:\r\nChybná název souboru:\r\n";
  const Refused cases[] = {
      {"<app>\\..\\evil.dll", {}, nullptr},
      {"<app>\\bin\\..\\..\\evil.dll", {}, nullptr},
      {"..\\evil.dll", {}, nullptr},
      {"\\tmp\\evil.dll", {}, nullptr},
      {"C:\\Windows\\evil.dll", {}, nullptr},
      {"<app>evil.dll", {}, nullptr},
      {"<app>\\evil\x01.dll", {}, nullptr},
      {"<app>\\bin\\", {}, nullptr},
      {"<app\\evil.dll", {}, nullptr},
      {"<sys>\\evil.dll", {}, "HVIBDACFileUpdate1:\r\nChybný speciální adresář:\r\nsys"},
      {"<tmp>\\evil.dll", {}, "HVIBDACFileUpdate1:\r\nChybný speciální adresář:\r\ntmp"},
  };
  // With SystemDir empty, both "<sys>" and "<tmp>" are expected to be refused as special folders.
  store_.SystemDir = "";
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.stored);
    ClearTable();
    Store(c.stored, "EVIL", c.flags);
    // The snapshot covers the whole work folder, sources included, so a write anywhere would show.
    const auto before = Snapshot(work_.path());
    const std::string expected = c.message ? c.message : badName + c.stored;
    EXPECT_EQ(MessageOf([&] { store_.CheckAndUpdateFilesFromDB("", false); }), expected);
    EXPECT_EQ(Snapshot(work_.path()), before);
  }
}

TEST_F(ClientFileStoreTest, StagedNamesThatWouldChangeTheBatchAreRefused) {
  // A double quote or a percent sign in a staged name would change the meaning of its batch line,
  // so the row is refused.
  for (const char* name : {"q\"uote.dll", "100%.dll"}) {
    SCOPED_TRACE(name);
    ClearTable();
    Store(std::string("<app>\\") + name, "EVIL", {F::fufAfterRestart});
    const auto before = Snapshot(work_.path());
    const std::string error = MessageOf([&] { store_.CheckAndUpdateFilesFromDB("", false); });
    EXPECT_EQ(error, "HVIBDACFileUpdate1:\r\nChybná název souboru:\r\n" + App(name));
    EXPECT_EQ(Snapshot(work_.path()), before);
    // Refused before the batch file is created.
    EXPECT_FALSE(fs::exists(store_.RestartBatFileName()));
  }
}

TEST_F(ClientFileStoreTest, BeforeLoadEventPassesOverRedirectsAndIsCounted) {
  Store("<app>\\skip.dll", "S");
  Store("<app>\\moved.dll", "M");
  Store("<app>\\same.dll", "same");
  WriteFileBytes(App("same.dll"), "same");
  store_.OnBeforeLoadFileFromDB = [&](void*, std::string& path, bool& goOn, TFileUpdateFlags& flags, THOSPlatforms&) {
    // skip.dll is passed over; moved.dll is redirected and kept, so an empty file waits at the new
    // path until the disconnection step.
    if (path == App("skip.dll")) goOn = false;
    if (path == App("moved.dll")) {
      path = App("elsewhere/moved.dll");
      flags.Include(F::fufAfterDisconnect);
    }
  };
  // Two counted: the passed-over skip.dll and the redirected moved.dll; same.dll matches.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 2);
  EXPECT_FALSE(fs::exists(App("skip.dll")));
  EXPECT_EQ(ReadFileBytes(App("elsewhere/moved.dll")), "");
  ASSERT_EQ(store_.AfterDisconnectFiles().size(), 1u);
  // The kept content still comes from the stored row, not from the new path.
  EXPECT_EQ(store_.AfterDisconnectFiles()[0].second->Bytes(), "M");
}

TEST_F(ClientFileStoreTest, ProgressOfOneReplacedFile) {
  Store("<app>\\r.dll", std::string(300000, 'r'));
  std::vector<Report> reports;
  store_.OnProgress = [&](void*, const std::string& msg, int32_t type, int32_t progress) {
    reports.push_back({type, progress, msg});
    return true;
  };
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  ASSERT_FALSE(reports.empty());
  // Type 2 opens the row's reports with the check message and type 9 closes them with the replace
  // message.
  EXPECT_EQ(reports.front().type, 2);
  EXPECT_EQ(reports.front().msg, "Ověřuji soubor \"r.dll\"");
  EXPECT_EQ(reports.back().type, 9);
  EXPECT_EQ(reports.back().msg, "Nahrazuji soubor \"r.dll\"");
  std::vector<int32_t> types;
  for (const Report& r : reports)
    if (types.empty() || types.back() != r.type) types.push_back(r.type);
  // Runs of equal types in order; 5 and 11 are the blob reader and decompression from the
  // ShowProgress mapping.
  EXPECT_EQ(types, (std::vector<int32_t>{2, 3, 5, 11, 4, 9}));
  // The reader's step report 4 arrives as type 5 with progress 4.
  bool sawStep = false;
  for (const Report& r : reports) sawStep |= r.type == 5 && r.progress == 4 && r.msg == "Zahajuji načítání BLOBu z databáze";
  EXPECT_TRUE(sawStep);
}

// What one update run shows and leaves: its reports, count or error, files, kept files and batch.
struct RunOutcome {
  std::vector<std::string> reports;
  std::vector<std::string> events;
  std::string result;
  std::map<std::string, std::string> files;
  std::vector<std::string> kept;
  std::string batch;
  bool operator==(const RunOutcome&) const = default;
};

// Small files are decompressed ahead on worker threads while everything the caller sees or finds
// on disk stays in row order: a run on many threads shows and leaves exactly what a run on one
// thread does, also when a row fails and for rows that write the same file, are kept or staged,
// or are too large for the workers.
TEST_F(ClientFileStoreTest, ManyThreadsReportAndWriteAsOneThreadDoes) {
  // A fixed seed makes the large content the same in every run.
  std::mt19937 random(7);
  // 3 << 19 is 1.5 MiB of random bytes, which compress poorly and so stay above the 1 MiB
  // stored-form limit.
  std::string large(3 << 19, '\0');
  for (char& c : large) c = static_cast<char>(random());
  auto fill = [&](bool corrupt) {
    ClearTable();
    // Sixty rows in folders d0 to d6, each of 1000 + 977 * i fill bytes plus its index, with ten
    // special rows inserted between them: 70 rows in all.
    for (int i = 0; i < 60; ++i) {
      const std::string name = "<app>\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".dll";
      Store(name, std::string(1000 + 977 * i, static_cast<char>('a' + i % 26)) + std::to_string(i));
      if (i == 10) Store("<app>\\dup.dll", "first of two rows");
      if (i == 11) Store("<APP>\\dup.dll", "second of two rows");
      if (i == 12) Store("<app>\\same.dll", "same");
      if (i == 20) Store("<app>\\held.dll", "held back", {F::fufAfterDisconnect});
      if (i == 25) Store("<app>\\large.dat", large);
      if (i == 30) Store("<app>\\later.dll", "after restart", {F::fufAfterRestart});
      if (i == 35) Store("<app>\\keep.ini", "never replaced", {F::fufOnlyIfDoesntExists});
      if (i == 40) Store("<app>\\skip.dll", "passed over");
      // 3 << 20 is 3 MiB of one byte: it compresses small, but its content is above the 2 MiB
      // limit.
      if (i == 50) Store("<app>\\d1\\zeros.dat", std::string(3 << 20, 'z'));  // small stored, large content
      if (i == 45) {
        store_.CompressFiles = false;
        Store("<app>\\plain.txt", corrupt ? "not an archive" : "stored as it is",
              corrupt ? TFileUpdateFlags{F::fufFlexCompress} : TFileUpdateFlags{});
        store_.CompressFiles = true;
      }
    }
  };
  // Each run uses a fresh store on the same table and its own folder, with three files present
  // beforehand: a matching same.dll, a keep.ini for the only-if-missing row and an old d3/f3.dll.
  auto run = [&](unsigned threads, const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir + "/d3");
    WriteFileBytes(dir + "/same.dll", "same");
    WriteFileBytes(dir + "/keep.ini", "local");
    WriteFileBytes(dir + "/d3/f3.dll", "an old version");
    fs::remove(store_.RestartBatFileName());
    RunOutcome outcome;
    THVIBDACFileUpdate store;
    Configure(store);
    store.AppDir = dir;
    store.SetRestartFilesDir(work_.file("restart_files"));
    store.UpdateThreads = threads;
    store.OnProgress = [&](void*, const std::string& msg, int32_t type, int32_t progress) {
      outcome.reports.push_back(std::to_string(type) + " " + std::to_string(progress) + " " + msg);
      return true;
    };
    store.OnBeforeLoadFileFromDB = [&](void*, std::string& path, bool& goOn, TFileUpdateFlags&, THOSPlatforms&) {
      // Passes over skip.dll and records every event relative to the run's folder.
      goOn = fs::path(path).filename() != "skip.dll";
      outcome.events.push_back(path.substr(dir.size()));
    };
    try {
      outcome.result = std::to_string(store.CheckAndUpdateFilesFromDB("", false));
    } catch (const std::exception& e) {
      outcome.result = e.what();
    }
    outcome.files = Snapshot(dir);
    for (const auto& [path, content] : store.AfterDisconnectFiles()) outcome.kept.push_back(path.substr(dir.size()));
    if (fs::exists(store.RestartBatFileName())) outcome.batch = ReadFileBytes(store.RestartBatFileName());
    // The run's folder is replaced by "APP" so serial and parallel batches compare.
    size_t at;
    while ((at = outcome.batch.find(dir)) != std::string::npos) outcome.batch.replace(at, dir.size(), "APP");
    return outcome;
  };
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "a row fails" : "all rows succeed");
    fill(corrupt);
    const RunOutcome serial = run(1, work_.file("serial"));
    // 68 is the 70 rows minus same.dll (up to date) and keep.ini (present, delivered only if
    // missing).
    EXPECT_EQ(serial.result, corrupt ? "Soubor \"stream\" není archiv .fxc" : "68");
    // Of the two rows for dup.dll, the later one is written last and stays.
    EXPECT_EQ(serial.files.at("dup.dll"), "second of two rows");
    // Two parallel rounds, so an order that changes from run to run is more likely to show.
    for (int round = 0; round < 2; ++round) {
      const RunOutcome parallel = run(8, work_.file("parallel"));
      EXPECT_EQ(parallel.result, serial.result);
      EXPECT_EQ(parallel.reports, serial.reports);
      EXPECT_EQ(parallel.events, serial.events);
      EXPECT_EQ(parallel.files, serial.files);
      EXPECT_EQ(parallel.kept, serial.kept);
      EXPECT_EQ(parallel.batch, serial.batch);
    }
  }
}

// --- saving ---------------------------------------------------------------------------------

TEST_F(ClientFileStoreTest, SavedRowHoldsDigestFlagsAndArchive) {
  const std::string content = "program bytes \x01\x02\x03";
  Store("<app>\\bin\\p.exe", content, {F::fufOnlyIfExists});
  // The second save of the same name leaves one row holding the second content.
  Store("<app>\\bin\\p.exe", content + " v2", {F::fufOnlyIfExists});

  TIBCTransaction transaction(connection_.get());
  TIBCQuery query(connection_.get());
  query.SetTransaction(&transaction);
  query.SetSQL("select JMENO_SOUBORU, HASH, PRIZNAK, SOUBOR from KLIENT_SOUBORY");
  query.Open();
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.Fields(0).AsString(), "<app>\\bin\\p.exe");
  const auto digest = ReferenceSha512(content + " v2");
  EXPECT_EQ(query.Fields(1).AsBytes(), std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // Only fufOnlyIfExists was passed, yet the stored flags sum to 4 + 16, so the save stores a
  // further bit of its own.
  EXPECT_EQ(query.Fields(2).AsInteger(), 4 + 16);
  const std::string archive = query.GetBlob("SOUBOR")->ReadAll();
  // The blob holds an archive, not the content; extracting with the ".fxc" compressor gives the
  // content back.
  EXPECT_NE(archive, content + " v2");
  IHDBCompressorPtr fxc(THDBCompressor::CreateCompressorForExt(".fxc", true));
  TMemoryStream source(archive), plain;
  fxc->ExtractStream(source, plain, "");
  EXPECT_EQ(plain.Bytes(), content + " v2");
  query.Next();
  EXPECT_TRUE(query.Eof());
}

TEST_F(ClientFileStoreTest, SaveEventRenamesOrPassesOverAndProgressCodes) {
  std::vector<Report> reports;
  store_.OnProgress = [&](void*, const std::string& msg, int32_t type, int32_t progress) {
    reports.push_back({type, progress, msg});
    return true;
  };
  store_.OnBeforeSaveFileToDB = [](void*, std::string& name, bool& goOn, TFileUpdateFlags&, THOSPlatforms&) {
    if (name == "<app>\\skip.dll") goOn = false;
    if (name == "<app>\\old.dll") name = "<app>\\nový\\new.dll";
  };
  Store("<app>\\skip.dll", "x");
  // A passed-over save reports nothing.
  EXPECT_TRUE(reports.empty());
  Store("<app>\\old.dll", std::string(200000, 'n'));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().type, 1);
  // The report names the renamed file.
  EXPECT_EQ(reports.front().msg, "Ukládám soubor \"new.dll\"");
  std::vector<int32_t> types;
  for (const Report& r : reports)
    if (types.empty() || types.back() != r.type) types.push_back(r.type);
  // 6 and 8 come from the blob save, 10 and 7 are compression and writing in the ShowProgress
  // mapping.
  EXPECT_EQ(types, (std::vector<int32_t>{1, 6, 10, 7, 8}));

  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  // The renamed row is delivered into the new folder "nový", and the passed-over one not at all.
  EXPECT_EQ(ReadFileBytes(App("nový/new.dll")), std::string(200000, 'n'));
  EXPECT_FALSE(fs::exists(App("skip.dll")));
}

TEST_F(ClientFileStoreTest, SaveDirByExtensionAndWholeTree) {
  const std::string src = work_.file("tree");
  // a.DLL matches the filter ".dll" although its case differs.
  WriteFileBytes(src + "/a.DLL", "a");
  WriteFileBytes(src + "/b.txt", "b");
  WriteFileBytes(src + "/sub/c.dll", "c");
  WriteFileBytes(src + "/sub/d.txt", "d");
  WriteFileBytes(src + "/sub/deep/e.dll", "e");
  // Only the three ".dll" files are stored, subfolders included.
  store_.SaveDirToDB(src, "<app>\\bin", {}, ".dll", {});
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 3);
  EXPECT_EQ(Snapshot(appDir_), (std::map<std::string, std::string>{
                                   {"bin/a.DLL", "a"}, {"bin/sub/c.dll", "c"}, {"bin/sub/deep/e.dll", "e"}}));

  ClearTable();
  fs::remove_all(appDir_);
  fs::create_directories(appDir_);
  // Trailing separators on both sides and an empty extension store all five files.
  store_.SaveDirToDB(src + "/", "<app>\\all\\", {}, "", {});
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 5);
  EXPECT_EQ(Snapshot(appDir_).size(), 5u);
}

// The calling thread's locale while the object lives; the process locale is left alone.
class ScopedThreadLocale {
 public:
  // newlocale returns 0 when the locale is not installed; then nothing is switched and set()
  // answers false.
  explicit ScopedThreadLocale(const char* name) : locale_(::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
    if (locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(locale_);
  }
  ~ScopedThreadLocale() {
    // The previous locale is restored only when this object switched it.
    if (locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  bool set() const { return locale_ != static_cast<locale_t>(0); }

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

// A stored name becomes the file name an archive extraction gives the same name: its UTF-8 bytes
// under a UTF-8 or ASCII locale, its Latin-2 bytes under cs_CZ.ISO-8859-2, where a name Latin-2
// cannot spell is refused naming it and nothing is written. Saving a folder stores the text of
// its file names, so a save and the next update give the file back its bytes.
TEST_F(ClientFileStoreTest, StoredNamesBecomeFileNamesOfTheLocale) {
  const struct {
    const char* locale;
    std::string onDisk;
  } cases[] = {{"C", "čaj.dll"}, {"C.UTF-8", "čaj.dll"}, {"cs_CZ.UTF-8", "čaj.dll"}, {"cs_CZ.ISO-8859-2", "\xE8" "aj.dll"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ClearTable();
    fs::remove_all(appDir_);
    fs::create_directories(appDir_);
    const ScopedThreadLocale locale(c.locale);
    ASSERT_TRUE(locale.set()) << c.locale << " is not installed (scripts/install-deps.sh makes it)";
    Store("<app>\\bin\\čaj.dll", "tea");
    // The staged row leaves an empty x.dll inside the "čaj" folder, which is also spelled for the
    // locale.
    Store("<app>\\čaj\\x.dll", "x", {F::fufAfterRestart});
    EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 2);
    EXPECT_EQ(Snapshot(appDir_), (std::map<std::string, std::string>{{"bin/" + c.onDisk, "tea"},
                                                                     {c.onDisk.substr(0, c.onDisk.size() - 4) + "/x.dll", ""}}));
    // The batch text, converted from the ANSI code page, names the target folder as stored, not as
    // spelled on disk.
    const std::string move = "move /Y \"" + work_.file("restart_files/x.dll") + "\" \"" + appDir_ + "/čaj/x.dll\";\r\n";
    EXPECT_EQ(AnsiToUtf8(ReadFileBytes(store_.RestartBatFileName())).substr(0, move.size()), move);

    ClearTable();
    fs::remove_all(appDir_);
    fs::create_directories(appDir_);
    const std::string src = work_.file(std::string("tree-") + c.locale);
    WriteFileBytes(src + "/" + c.onDisk, "saved");
    store_.SaveDirToDB(src, "<app>\\bin", {}, "", {});
    // Saving the file found by its on-disk bytes stores the same text name under every locale.
    EXPECT_EQ(StoredNames(), std::vector<std::string>{"<app>\\bin\\čaj.dll"});
    EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
    EXPECT_EQ(Snapshot(appDir_), (std::map<std::string, std::string>{{"bin/" + c.onDisk, "saved"}}));
  }

  const ScopedThreadLocale latin2("cs_CZ.ISO-8859-2");
  ASSERT_TRUE(latin2.set());
  // WIN1250 spells these, Latin-2 does not.
  for (const char* stored : {"<app>\\bin\\cena€.txt", "<app>\\„uvozovky“\\x.txt"}) {
    SCOPED_TRACE(stored);
    ClearTable();
    fs::remove_all(appDir_);
    fs::create_directories(appDir_);
    Store(stored, "text");
    EXPECT_EQ(MessageOf([&] { store_.CheckAndUpdateFilesFromDB("", false); }),
              std::string("HVIBDACFileUpdate1:\r\nJméno souboru \"") + stored + "\" nelze zapsat v kódování prostředí");
    // The refused run left the program folder empty.
    EXPECT_TRUE(Snapshot(appDir_).empty());
  }
}

// Each file is one row under its stored name: a name the connection's charset (WIN1250) cannot
// spell refuses the save naming it and stores nothing, where it would have become "???.txt".
TEST_F(ClientFileStoreTest, NamesTheConnectionCharsetCannotSpellAreRefused) {
  for (const char* stored : {"<app>\\bin\\αβγ.txt", "<app>\\bin\\δεζ.txt", "<app>\\bin\\日本語.txt"}) {
    EXPECT_EQ(MessageOf([&] { Store(stored, stored); }),
              std::string("HVIBDACFileUpdate1:\r\nJméno souboru \"") + stored +
                  "\" nelze uložit v kódování spojení s databází (WIN1250)")
        << stored;
  }
  // A name WIN1250 can spell is stored and delivered unchanged.
  Store("<app>\\bin\\čaj.txt", "tea");
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"<app>\\bin\\čaj.txt"});
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 1);
  EXPECT_EQ(Snapshot(appDir_), (std::map<std::string, std::string>{{"bin/čaj.txt", "tea"}}));
}

// Links already in the program folder are followed, as the README says: a link to a file
// elsewhere has that file replaced (the link stays), a link to a folder elsewhere has the files
// below it written there, and a dangling link is replaced by the file itself.
TEST_F(ClientFileStoreTest, LinksInTheProgramFolderAreFollowed) {
  const std::string outside = work_.file("outside");
  WriteFileBytes(outside + "/lib.so", "old");
  fs::create_directories(outside + "/plugins");
  // Links made before the run: to a file, to a folder and to a file that does not exist.
  fs::create_symlink(outside + "/lib.so", App("lib.so"));
  fs::create_symlink(outside + "/plugins", App("plugins"));
  fs::create_symlink(outside + "/missing.dll", App("dangling.dll"));
  Store("<app>\\lib.so", "new");
  Store("<app>\\plugins\\p.dll", "plugin");
  Store("<app>\\dangling.dll", "own");
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 3);
  EXPECT_TRUE(fs::is_symlink(App("lib.so")));
  EXPECT_EQ(ReadFileBytes(outside + "/lib.so"), "new");
  EXPECT_EQ(ReadFileBytes(outside + "/plugins/p.dll"), "plugin");
  // The dangling link itself is replaced by a regular file, and its target is never created.
  EXPECT_FALSE(fs::is_symlink(App("dangling.dll")));
  EXPECT_EQ(ReadFileBytes(App("dangling.dll")), "own");
  EXPECT_FALSE(fs::exists(outside + "/missing.dll"));
}

// A database information object that reports an older on-disk structure.
class TOldOdsInfo : public TGDSDatabaseInfo {
 public:
  explicit TOldOdsInfo(TIBCConnection& connection) : TGDSDatabaseInfo(connection) {}
  int64_t IntegerItem(unsigned char item) override {
    // Reports on-disk structure 11.0, below 11.1, so saves take the count-then-update-or-insert
    // path.
    if (item == isc_info_ods_version) return 11;
    if (item == isc_info_ods_minor_version) return 0;
    return TGDSDatabaseInfo::IntegerItem(item);
  }
};

TEST_F(ClientFileStoreTest, OlderOnDiskStructureCountsThenUpdatesOrInserts) {
  // The store's next saves read the on-disk structure through this object.
  connection_->SetDatabaseInfo(std::make_unique<TOldOdsInfo>(*connection_));
  Store("<app>\\x.dll", "one");
  Store("<app>\\x.dll", "two");  // the count finds the committed row: update
  Store("<app>\\y.dll", "why");
  // Two rows: x.dll updated in place and y.dll inserted.
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", false), 2);
  EXPECT_EQ(Snapshot(appDir_), (std::map<std::string, std::string>{{"x.dll", "two"}, {"y.dll", "why"}}));
}

TEST_F(ClientFileStoreTest, PlatformColumnSelectsTheRowsOfThisWorkstation) {
  // No primary key here, so rows of one name may differ by platform set.
  db_.Exec({"create table KLIENT_SOUBORY_P (JMENO_SOUBORU varchar(250) not null, HASH char(64) character set octets,"
            " SOUBOR blob sub_type 0, PRIZNAK integer, PLATFORMA integer)"});
  store_.TableName = "KLIENT_SOUBORY_P";
  store_.PlatformFieldName = "PLATFORMA";
  using P = THOSPlatform;
  auto save = [&](const std::string& content, THOSPlatforms platforms) {
    const std::string source = work_.file("source/p" + std::to_string(sourceCounter_++));
    WriteFileBytes(source, content);
    store_.SaveFileToDB(source, "<app>\\lib.dll", {}, platforms);
  };
  save("32-bit", {P::HOSWIN32});
  save("64-bit", {P::HOSWIN64});
  save("32-bit v2", {P::HOSWIN32, P::HOSWOW64});  // a new row: matched on name and platform set
  save("32-bit v3", {P::HOSWIN32, P::HOSWOW64});  // the same row again
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", true), 1 + 1);  // both rows with the HOSWIN32 bit
  EXPECT_EQ(ReadFileBytes(App("lib.dll")), "32-bit v3");  // the later row was written last

  // With the current platform switched to HOSWIN64, only the 64-bit row is selected.
  store_.CurrentPlatform = [] { return THOSPlatform::HOSWIN64; };
  EXPECT_EQ(store_.CheckAndUpdateFilesFromDB("", true), 1);
  EXPECT_EQ(ReadFileBytes(App("lib.dll")), "64-bit");
}

// A store never given a database fails in CheckDatabase before any query runs.
TEST_F(ClientFileStoreTest, ComponentErrorsWithoutAnOpenDatabase) {
  THVIBDACFileUpdate store;
  store.Name = "HVIBDACFileUpdate1";
  EXPECT_EQ(MessageOf([&] { store.CheckAndUpdateFilesFromDB("", false); }),
            "HVIBDACFileUpdate1:\r\nDatabáze není přiřazena");
  // The connection is never opened, so the save fails the active check.
  auto closed = db_.NewConnection("Closed");
  store.SetDatabase(closed.get());
  EXPECT_EQ(MessageOf([&] { store.SaveFileToDB("/nonexistent", {}, {}); }), "HVIBDACFileUpdate1:\r\nDatabáze není aktivní");
  closed.reset();  // the store forgets a connection that goes away
  EXPECT_EQ(store.Database(), nullptr);
}

}  // namespace

namespace {

// One login as the launcher runs it, on the private server over TCP: the setup side stores a
// folder, the launcher side brings an empty workstation up to date, disconnects, unloads the
// client library and then writes the kept files.
TEST(ClientFileStoreOnServer, StoreThenUpdateAcrossTheDisconnection) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  RegisterStandardCompressors();
  ServerDatabase db(settings);
  db.Exec({kCreateTable});
  TempDir work;
  WriteFileBytes(work.file("src/bin/portiq"), std::string(100000, 'p'));
  WriteFileBytes(work.file("src/bin/varnex.exe"), "main program");
  WriteFileBytes(work.file("src/Čeština.txt"), "Příliš žluťoučký kůň");

  auto configure = [](THVIBDACFileUpdate& store, TIBCConnection& connection) {
    store.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store);
    store.SetDatabase(&connection);
  };
  {
    // The setup store and its connection go out of scope before the launcher connects.
    auto connection = db.NewConnection("", "", "IBCConVarnex");
    connection->Open();
    THVIBDACFileUpdate setup;
    configure(setup, *connection);
    setup.SaveDirToDB(work.file("src"), "<app>\\", {}, "", {});
    // portiq is saved twice, by the folder save and again flagged fufAfterDisconnect, so its
    // single row is kept.
    setup.SaveFileToDB(work.file("src/bin/portiq"), "<app>\\bin\\portiq", {TFileUpdateFlag::fufAfterDisconnect}, {});
  }

  auto connection = db.NewConnection("", "", "IBCConVarnex");
  connection->Open();
  THVIBDACFileUpdate launcher;
  configure(launcher, *connection);
  launcher.AppDir = work.file("ws");
  launcher.SetRestartFilesDir(work.file("ws/restart_files"));
  // Three counted: two files written and portiq kept; the folder argument has no effect.
  EXPECT_EQ(launcher.CheckAndUpdateFilesFromDB(work.file("ws/bin"), false), 3);
  // The kept file is present but empty until the disconnection step.
  EXPECT_EQ(ReadFileBytes(work.file("ws/bin/portiq")), "");
  connection->Close();
  // The client library is unloaded before the kept files are written, so that step uses nothing of
  // it.
  EXPECT_TRUE(TIBCConnectionHelper(*connection).UnloadClientLibrary());
  EXPECT_EQ(launcher.UpdateAfterDisconnectFiles(), 1);
  EXPECT_EQ(ReadFileBytes(work.file("ws/bin/portiq")), std::string(100000, 'p'));
  EXPECT_EQ(ReadFileBytes(work.file("ws/bin/varnex.exe")), "main program");
  EXPECT_EQ(ReadFileBytes(work.file("ws/Čeština.txt")), "Příliš žluťoučký kůň");
}

}  // namespace
