#include "clientfiles/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/base/exceptions.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/temp_dir.h"

namespace {

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplacementFile, TargetChangesOnlyOnCommitAndKeepsItsMode) {
  TempDir dir;
  const std::string target = dir.file("prog.sh");
  WriteFileBytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0750), 0);
  {
    TReplacementFile file(target);
    file.Write("half", 4);
  }  // abandoned: the old content stays and no temporary file is left
  EXPECT_EQ(ReadFileBytes(target), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  TReplacementFile file(target);
  file.Write("new content", 11);
  EXPECT_EQ(ReadFileBytes(target), "old");
  struct stat written {};
  ASSERT_EQ(fstat(file.Handle(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0600u) << "private while it is written";
  file.Commit();
  EXPECT_EQ(ReadFileBytes(target), "new content");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A new file is executable exactly when its content is an executable image; the umask applies.
TEST(ReplacementFile, NewFileGetsExecuteBitsOnlyForAnExecutableImage) {
  const mode_t oldMask = umask(027);
  struct Case {
    std::string content;
    mode_t mode;
  };
  const Case cases[] = {
      {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), 0750},
      {"#!/bin/sh\necho hi\n", 0750},
      {"#! /usr/bin/env python3\n", 0750},
      {"\x7f" "EL", 0640},    // too short to be an ELF header
      {"# a comment\n", 0640}, // "#" alone is no interpreter line
      {"MZ\x90\0", 0640},     // a Windows image does not run here
      {"", 0640},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const std::string target = dir.file("new" + std::to_string(n++));
    TReplacementFile file(target);
    file.Write(c.content.data(), c.content.size());
    file.Commit();
    EXPECT_EQ(ModeOf(target), c.mode) << "content " << testing::PrintToString(c.content);
  }
  // A replaced file keeps its mode whatever its new content.
  const std::string kept = dir.file("kept");
  WriteFileBytes(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
  TReplacementFile file(kept);
  file.Write("#!/bin/sh\n", 10);
  file.Commit();
  EXPECT_EQ(ModeOf(kept), 0600u);
  umask(oldMask);
}

TEST(ReplacementFile, LinkIsFollowed) {
  TempDir dir;
  WriteFileBytes(dir.file("real/lib.so"), "old");
  std::filesystem::create_symlink(dir.file("real/lib.so"), dir.file("lib.so"));
  TReplacementFile file(dir.file("lib.so"));
  file.Write("new", 3);
  file.Commit();
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("lib.so")));
  EXPECT_EQ(ReadFileBytes(dir.file("real/lib.so")), "new");
}

TEST(ReplacementFile, MissingFolderRaisesNamingTheTarget) {
  TempDir dir;
  try {
    TReplacementFile file(dir.file("no/such/dir/x"));
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_NE(e.Message().find("no/such/dir/x"), std::string::npos) << e.Message();
  }
}

// A folder its user cannot add files to (0555) may still hold a file of theirs they can write:
// that file is rewritten in place, while a new file there is refused naming it.
TEST(ReplacementFile, AFolderThatRefusesTheTemporaryGetsItsWritableFileRewrittenInPlace) {
  TempDir dir;
  const std::string folder = dir.file("locked");
  const std::string own = folder + "/f.txt";
  WriteFileBytes(own, "the old content, longer than the new");
  ASSERT_EQ(chmod(own.c_str(), 0640), 0);
  if (getuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(stat(own.c_str(), &before), 0);

  const std::string said = AsUnprivilegedUser([&](FILE* out) {
    for (const std::string& target : {own, folder + "/new.txt"}) {
      try {
        TReplacementFile file(target);
        file.Write("new", 3);
        file.Commit();
        fprintf(out, "written\n");
      } catch (const EOSError& e) {
        fprintf(out, "%s\n", e.Message().c_str());
      }
    }
  });
  EXPECT_EQ(said.substr(0, said.find(':')), "written\n" + folder + "/new.txt") << said;
  EXPECT_NE(said.find(": Permission denied\n"), std::string::npos) << said;
  EXPECT_EQ(ReadFileBytes(own), "new");
  struct stat after {};
  ASSERT_EQ(stat(own.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(folder), 1u);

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
  if (getuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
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
