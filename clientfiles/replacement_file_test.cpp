#include "clientfiles/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/exceptions.h"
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
  file.Commit();
  EXPECT_EQ(ReadFileBytes(target), "new content");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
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
