#include "clientfiles/replacement_file.h"

// Replacements as a user without root's rights, in folders that refuse the temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <thread>
#include <vector>

#include "platform/base/exceptions.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/disk_sync_log.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Makes `folder` (in `dir`) and its `file` the unprivileged user's (AsUnprivilegedUser), as root
// can, and the folder closed to new files (0555); false when a step fails.
bool RefusesNewFilesOfTheUnprivilegedUser(const TempDir& dir, const std::string& folder, const std::string& file) {
  if (getuid() == 0 && (chmod(dir.path().c_str(), 0755) != 0 || chown(folder.c_str(), 65534, 65534) != 0 ||
                        chown(file.c_str(), 65534, 65534) != 0))
    return false;
  return chmod(folder.c_str(), 0555) == 0;
}

// A folder its user cannot add files to (0555) may still hold a file of theirs they can write:
// that file is rewritten in place, while a new file there is refused naming it.
TEST(ReplacementFile, AFolderThatRefusesTheTemporaryGetsItsWritableFileRewrittenInPlace) {
  TempDir dir;
  const std::string folder = dir.file("locked");
  const std::string own = folder + "/f.txt";
  WriteFileBytes(own, "the old content, longer than the new");
  ASSERT_EQ(chmod(own.c_str(), 0640), 0);
  ASSERT_TRUE(RefusesNewFilesOfTheUnprivilegedUser(dir, folder, own));
  struct stat before {};
  ASSERT_EQ(stat(own.c_str(), &before), 0);

  const std::string said = AsUnprivilegedUser([&](FILE* out) {
    for (const std::string& target : {own, folder + "/new.txt"}) {
      TDiskSyncLog syncs;
      try {
        TReplacementFile file(target);
        file.Write("new", 3);
        file.Commit();
        fprintf(out, "written\n");
      } catch (const EOSError& e) {
        fprintf(out, "%s\n", e.Message().c_str());
      }
      // A file rewritten in place is on the disk when the commit returns.
      for (const TSyncSeen& seen : syncs.Seen()) fprintf(out, "synced %s: %s\n", seen.name.c_str(), seen.synced.c_str());
    }
  });
  EXPECT_TRUE(said.starts_with("written\nsynced " + own + ": new\n" + folder + "/new.txt: ")) << said;
  EXPECT_NE(said.find(": Permission denied\n"), std::string::npos) << said;
  EXPECT_EQ(ReadFileBytes(own), "new");
  struct stat after {};
  ASSERT_EQ(stat(own.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderContents(folder), std::vector<std::string>{"f.txt"});

  // Where the temporary can be made, the file is still replaced whole.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(AsUnprivilegedUser([&](FILE*) {
              TReplacementFile file(own);
              file.Write("newer", 5);
              file.Commit();
            }),
            "");
  ASSERT_EQ(stat(own.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFileBytes(own), "newer");
}

// A running program in a folder that refuses the temporary cannot be rewritten in place either:
// the error is the rewrite's (ETXTBSY), naming the file.
TEST(ReplacementFile, ARunningProgramThatCannotBeRewrittenInPlaceIsReportedAsSuch) {
  TempDir dir;
  const std::string folder = dir.file("bin");
  const std::string program = folder + "/prog";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::filesystem::copy_file("/bin/sleep", program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_TRUE(RefusesNewFilesOfTheUnprivilegedUser(dir, folder, program));
  TChildProgram running;
  running.args = {program, "30"};
  running.env = CurrentEnvironment();
  const pid_t pid = SpawnChild(running);
  ASSERT_GT(pid, 0);
  // Running once its image is the program (the spawn has executed it).
  const std::string image = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code unreadable;
  for (int i = 0; i < 500 && std::filesystem::read_symlink(image, unreadable) != program; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string said = AsUnprivilegedUser([&](FILE* out) {
    try {
      TReplacementFile file(program);
      fprintf(out, "opened\n");
    } catch (const EOSError& e) {
      fprintf(out, "%s\n", e.Message().c_str());
    }
  });
  kill(pid, SIGKILL);
  WaitChild(pid, std::chrono::seconds(5));
  EXPECT_EQ(said, program + ": " + SysErrorMessage(ETXTBSY) + "\n");
}

}  // namespace
