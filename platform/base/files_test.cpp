#include "platform/base/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "tools/testsupport/disk_sync_log.h"
#include "tools/testsupport/temp_dir.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir) ::closedir(dir);
  return names;
}

TEST(Files, MissingFileIsFalseForOneFormAndAnErrorForTheOther) {
  TempDir dir;
  std::string bytes = "left";
  EXPECT_FALSE(ReadWholeFile(dir.file("missing"), bytes, 100));
  EXPECT_THROW(ReadWholeFile(dir.file("missing"), 100), EOSError);
  // A folder exists but is no file to read.
  EXPECT_THROW(ReadWholeFile(dir.path(), bytes, 100), EOSError);
}

// The bound holds exactly: a file of the bound's size is read, one byte more is refused with its
// size, and an empty file under a bound of 0 is read.
TEST(Files, WholeFileBeyondItsBoundIsRefusedWithItsSize) {
  TempDir dir;
  const std::string file = dir.file("data");
  WriteFileBytes(file, std::string(70000, 'x'));
  EXPECT_EQ(ReadWholeFile(file, 70000).size(), 70000u);
  try {
    ReadWholeFile(file, 69999);
    ADD_FAILURE() << "read past its bound";
  } catch (const EFileTooLarge& e) {
    EXPECT_EQ(e.Size(), 70000u);
    EXPECT_EQ(e.ErrorCode(), EFBIG);
    EXPECT_EQ(e.Message(), file + ": larger than 69999 bytes");
  }
  WriteFileBytes(file, "");
  EXPECT_EQ(ReadWholeFile(file, 0), "");
}

// A named pipe or a folder under a file's name is refused at once: reading one could block for
// ever or never end.
TEST(Files, WholeFileOfWhatIsNotARegularFileIsRefusedWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(0, ::mkfifo(dir.file("pipe").c_str(), 0600));
  ::mkdir(dir.file("folder").c_str(), 0700);
  for (const std::string name : {"pipe", "folder"}) {
    std::string bytes;
    try {
      ReadWholeFile(dir.file(name), bytes, 100);
      ADD_FAILURE() << name << " was read";
    } catch (const EOSError& e) {
      EXPECT_EQ(dir.file(name) + ": not a regular file", e.Message()) << name;
    }
  }
}

// A link is followed unless the reader refuses links; then it is refused as a link, also one
// that leads nowhere, and its target is not read.
TEST(Files, WholeFileUnderALinkIsReadOnlyWhereLinksAreFollowed) {
  TempDir dir;
  WriteFileBytes(dir.file("target"), "content");
  ASSERT_EQ(0, ::symlink(dir.file("target").c_str(), dir.file("link").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()));
  EXPECT_EQ(ReadWholeFile(dir.file("link"), 100), "content");
  for (const std::string name : {"link", "dangling"}) {
    std::string bytes;
    try {
      ReadWholeFile(dir.file(name), bytes, 100, {.Links = TWholeFileRules::Refuse});
      ADD_FAILURE() << name << " was read";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Message(), dir.file(name) + ": a symbolic link") << name;
      EXPECT_EQ(e.ErrorCode(), ELOOP) << name;
    }
    EXPECT_TRUE(bytes.empty()) << name;
  }
  EXPECT_EQ(ReadWholeFile(dir.file("target"), 100, {.Links = TWholeFileRules::Refuse}), "content");
}

// A file whose size the system gives as 0 (the files of /proc) is held to the bound while it is
// read, not only by the size found before.
TEST(Files, WholeFileThatGrowsPastItsBoundWhileReadIsRefused) {
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", bytes, 1 << 20));
  ASSERT_GT(bytes.size(), 64u);
  try {
    ReadWholeFile("/proc/self/status", 64);
    ADD_FAILURE() << "read past its bound";
  } catch (const EFileTooLarge& e) {
    EXPECT_EQ(e.Message(), "/proc/self/status: larger than 64 bytes");
    EXPECT_GT(e.Size(), 64u);
  }
}

// The new content is on the disk before the rename, and the rename (the folder) after it: a
// power cut leaves the old content or the new, never an empty file.
TEST(Files, ReplaceFileSyncsTheContentBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const std::string target = dir.file("hive.dat");
  WriteFileBytes(target, "old");
  TDiskSyncLog syncs(target);
  ReplaceFile(target, "new content", 0600);
  EXPECT_EQ(syncs.Described(), (std::vector<std::string>{"file " + target + " holding new content, watched old",
                                                         "folder " + dir.path() + ", watched new content"}));
}

// A content the disk did not take is not renamed into place.
TEST(Files, ReplaceFileWhoseContentCannotBeSyncedLeavesTheTarget) {
  TempDir dir;
  const std::string target = dir.file("hive.dat");
  WriteFileBytes(target, "old");
  TDiskSyncLog syncs;
  syncs.FailFileSyncsWith(EIO);
  try {
    ReplaceFile(target, "new content", 0600);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EIO);
    EXPECT_NE(e.Message().find(target), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadFileBytes(target), "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"hive.dat"});
}

TEST(Files, ReplaceFileWritesTheModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.file("data.bin");
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const std::string& content : {std::string("first"), big, std::string()}) {
    ReplaceFile(target, content, 0640);
    EXPECT_EQ(ReadFileBytes(target), content);
  }
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST(Files, ReplaceFileInAMissingFolderRaisesNamingIt) {
  TempDir dir;
  try {
    ReplaceFile(dir.file("no/such/file"), "x", 0600);
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/file"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Names(dir.path()).empty());
}

}  // namespace
