#include "clientfiles/replacement_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/base/exceptions.h"
#include "tools/testsupport/disk_sync_log.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// The file whose next close reports EIO (after closing it, as a network file system does for a
// write it could not finish); 0 for none. Matched by device and inode, whatever descriptor names it.
std::atomic<ino_t> failCloseOfInode{0};

}  // namespace

// This program's close: the calls of the code under test reach it first.
extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  struct stat info {};
  const ino_t failing = failCloseOfInode.load();
  const bool fail = failing != 0 && fstat(fd, &info) == 0 && info.st_ino == failing;
  const int result = next(fd);
  if (!fail || result != 0) return result;
  failCloseOfInode = 0;
  errno = EIO;
  return -1;
}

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

// The new content is on the disk before the rename, and the rename after it: a power cut leaves
// the old program file or the new one, never an empty one.
TEST(ReplacementFile, CommitSyncsTheContentBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const std::string target = dir.file("prog.so");
  WriteFileBytes(target, "old");
  TDiskSyncLog syncs(target);
  TReplacementFile file(target);
  file.Write("new content", 11);
  EXPECT_TRUE(syncs.Seen().empty()) << "nothing is synced before the commit";
  file.Commit();
  EXPECT_EQ(syncs.Described(), (std::vector<std::string>{"file " + target + " holding new content, watched old",
                                                         "folder " + dir.path() + ", watched new content"}));
}

// A content the disk did not take, or whose close reports a failed write, never replaces the
// target; the error names the target and no temporary file is left.
TEST(ReplacementFile, ContentThatDidNotReachTheDiskLeavesTheTarget) {
  TempDir dir;
  const std::string target = dir.file("prog.so");
  for (const char* failure : {"sync", "close"}) {
    SCOPED_TRACE(failure);
    WriteFileBytes(target, "old");
    TDiskSyncLog syncs;
    try {
      TReplacementFile file(target);
      file.Write("new content", 11);
      struct stat written {};
      ASSERT_EQ(fstat(file.Handle(), &written), 0);
      if (std::string(failure) == "sync") syncs.FailFileSyncsWith(EIO);
      else failCloseOfInode = written.st_ino;
      file.Commit();
      ADD_FAILURE() << "the commit succeeded";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), EIO);
      EXPECT_NE(e.Message().find(target), std::string::npos) << e.Message();
    }
    failCloseOfInode = 0;
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(FolderContents(dir.path()), std::vector<std::string>{"prog.so"});
  }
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
