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
