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

}  // namespace
