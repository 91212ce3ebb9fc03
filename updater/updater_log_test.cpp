#include "updater/updater_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/exceptions.h"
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

}  // namespace
