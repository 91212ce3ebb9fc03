#include "updater/updater_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/small_disk.h"
#include "tools/testsupport/temp_dir.h"

namespace {

TEST(UpdaterLog, EntriesFramesAndFile) {
  TempDir dir;
  THUpdaterLog log;
  log.TimeText = [] { return std::string("1.2.2026 8:00:00"); };
  log.AddFrame();
  log.Info("Application start");
  log.Error("Chyba č. 1");
  log.AddFrame();
  log.Save(dir.file("renova.log"));
  const std::string expected = kLogFrameLine + "\r\n[1.2.2026 8:00:00]Info>Application start\r\n" +
                               "[1.2.2026 8:00:00]Error>Chyba \xE8. 1\r\n" + kLogFrameLine + "\r\n";
  EXPECT_EQ(ReadFileBytes(dir.file("renova.log")), expected);  // CP1250 on disk

  THUpdaterLog again;
  again.Load(dir.file("renova.log"));
  ASSERT_EQ(again.Lines().size(), 4u);
  EXPECT_EQ(again.Lines()[2], "[1.2.2026 8:00:00]Error>Chyba č. 1");
  again.Load(dir.file("missing.log"));
  EXPECT_TRUE(again.Lines().empty());
  // Missing folders above the log are made, the user's alone; a file in a folder's place fails.
  again.Save(dir.file("no/such/dir/x.log"));
  EXPECT_EQ(ReadFileBytes(dir.file("no/such/dir/x.log")), "");
  struct stat made {};
  ASSERT_EQ(stat(dir.file("no/such").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 077, 0u);
  WriteFileBytes(dir.file("file"), "");
  EXPECT_THROW(again.Save(dir.file("file/x.log")), EOSError);
}

TEST(UpdaterLog, ControlCharactersNeverBreakAnEntry) {
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {"a\r\n[1.1.2026 0:00:00]Error>forged", "a  [1.1.2026 0:00:00]Error>forged"},
      {"tab\tlf\ncr\rnul", "tab lf cr nul"},
      {"esc\x1b[2J del\x7f", "esc [2J del "},
      {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9.", "nel  ls  ps ."},
      {"Chyba č. 1 – ok", "Chyba č. 1 – ok"},
  };
  THUpdaterLog log;
  log.TimeText = [] { return std::string("t"); };
  for (const Case& c : cases) {
    log.Info(c.text);
    EXPECT_EQ(log.Lines().back(), std::string("[t]Info>") + c.logged) << c.text;
  }
  log.Error(std::string("nul\0inside", 10));
  EXPECT_EQ(log.Lines().back(), "[t]Error>nul inside");
}

// Lines read back from an older log are held to the rule of new entries: a NUL, an escape
// sequence or a lone CR that reached the file some other way never reaches the new log.
TEST(UpdaterLog, LinesReadBackAreOneLineOfTextEach) {
  TempDir dir;
  const std::string file = dir.file("renova.log");
  WriteFileBytes(file, kLogFrameLine + "\r\n" + std::string("[t]Info>nul\0inside\r\n", 20) +
                           "\x1b[2J\x1b]0;title\x07" "del\x7f\r\nlone\rcr\ttab\r\n[t]Info>Chyba \xE8. 1\r\n");
  THUpdaterLog log;
  log.Load(file);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{kLogFrameLine, "[t]Info>nul inside", " [2J ]0;title del ",
                                                   "lone cr tab", "[t]Info>Chyba č. 1"}));
}

TEST(UpdaterLog, TrimmingKeepsTheLogStartingAtAFrame) {
  struct Case {
    size_t lines;          // lines before the entry: a frame every 50 lines
    size_t expectedAfter;  // lines after the entry
  } cases[] = {{500, 501}, {501, 501 - 101 - 49 + 1}, {600, 600 - 101 - 49 + 1}};
  for (const Case& c : cases) {
    THUpdaterLog log;
    for (size_t i = 0; i < c.lines; ++i) log.Lines().push_back(i % 50 == 0 ? kLogFrameLine : "line " + std::to_string(i));
    log.Info("new");
    EXPECT_EQ(log.Lines().size(), c.expectedAfter) << c.lines;
    EXPECT_EQ(log.Lines().front(), kLogFrameLine) << c.lines;
    EXPECT_NE(log.Lines().back().find(">new"), std::string::npos);
  }
  // No frame left after the cut: everything before the entry goes.
  THUpdaterLog log;
  for (int i = 0; i < 501; ++i) log.Lines().push_back("x");
  log.Info("new");
  EXPECT_EQ(log.Lines().size(), 1u);
}

// A save that meets a full disk names the file, keeps the old log and leaves no partial file.
TEST(UpdaterLog, SaveOnAFullDiskKeepsTheOldLog) {
  TSmallDisk disk(16 * 1024);
  const std::string file = disk.file("renova.log");
  THUpdaterLog log;
  log.Info("the old log");
  log.Save(file);
  const std::string old = ReadFileBytes(file);
  for (int n = 0; n < 400; ++n) log.Info("an entry long enough to fill the small disk quickly " + std::to_string(n));
  try {
    log.Save(file);
    FAIL() << disk.Describe() << ": the save did not fail";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find("renova.log"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFileBytes(file), old);
  EXPECT_EQ(ListFiles(disk.path()), "renova.log\n") << disk.Describe();
}

TEST(UpdaterLog, LongTextsAreCutAndTheFileIsPrivate) {
  TempDir dir;
  THUpdaterLog log;
  log.TimeText = [] { return std::string("t"); };
  log.Info(std::string(5 * 1024 * 1024, 'x'));
  log.Info(std::string(299, 'a') + "čččč");  // cut inside the letters, never inside a character
  log.Info(std::string(300, 'b'));           // at the bound: whole
  EXPECT_EQ(log.Lines()[0], "[t]Info>" + std::string(300, 'x') + "...");
  EXPECT_EQ(log.Lines()[1], "[t]Info>" + std::string(299, 'a') + "č...");
  EXPECT_EQ(log.Lines()[2], "[t]Info>" + std::string(300, 'b'));
  log.Save(dir.file("renova.log"));
  struct stat info {};
  ASSERT_EQ(stat(dir.file("renova.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What lies under or beside the log's name: a named pipe is refused at once (the log starts
// empty, and the save puts a file in its place), a file past the bound or a link is not read, a
// line past its bound is cut, and a user's file named as the log with ".tmp" stays as it was.
TEST(UpdaterLog, FilesUnderAndBesideTheLogsName) {
  TempDir dir;
  const std::string file = dir.file("renova.log");
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    THUpdaterLog log;
    log.Load(file);
    _exit(log.Lines().empty() ? 0 : 1);
  }
  ASSERT_EQ(WaitChild(reader, std::chrono::seconds(10)), 0) << "the load of a named pipe did not end at once";
  THUpdaterLog log;
  log.Load(file);
  log.Info("after the pipe");
  WriteFileBytes(file + ".tmp", "a user's file");
  log.Save(file);
  EXPECT_EQ(ReadFileBytes(file + ".tmp"), "a user's file");
  EXPECT_EQ(FolderContents(dir.path()), (std::vector<std::string>{"renova.log", "renova.log.tmp"}));

  WriteFileBytes(file, std::string(kMaxLogFileBytes + 1, 'x'));
  log.Load(file);
  EXPECT_TRUE(log.Lines().empty());

  // A link under the log's name is no log: what it points at is never copied into the new log,
  // and the save puts a file in the link's place, leaving the target as it was.
  const std::string secret = dir.file("secret.txt");
  WriteFileBytes(secret, "another file of the user's\r\n");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
  log.Load(file);
  EXPECT_TRUE(log.Lines().empty()) << ::testing::PrintToString(log.Lines());
  log.Info("after the link");
  log.Save(file);
  EXPECT_EQ(ReadFileBytes(file).find("another file"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(secret), "another file of the user's\r\n");

  WriteFileBytes(file, "first\r\n" + std::string(kMaxLogFileBytes - 100, 'y') + "\r\nlast\r\n");
  log.Load(file);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"first", std::string(kMaxLogLineLength, 'y') + "...", "last"}));
}

}  // namespace
