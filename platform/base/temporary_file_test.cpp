/*
 * Tests, within one process, the writer of temporary files and its sweep. Each test runs in its
 * own TempDir and checks the folder's contents afterwards, so anything left over in the staging
 * folder shows up as a failure. The tests cover the mode at the rename, the lock held on the file,
 * errors that name only the target, files the sweep must spare, refused staging folders, threads
 * racing the removal of the folder, and holds.
 */
#include "platform/base/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// st_mode also carries the file-type bits, so any existing entry gives a nonzero value, even a
// file with permissions 0000.
bool Exists(const std::string& path) { return ModeOf(path) != 0; }

void WriteAndRename(const std::string& target, const std::string& bytes, mode_t mode = 0666) {
  TTemporaryFile file(target, mode);
  WriteAll(file.Handle(), bytes, file.Target());
  file.RenameOverTarget();
}

// A second open makes a new open file description, and flock locks belong to descriptions, so this
// conflicts with the temporary's lock even in the same process; EWOULDBLOCK is the sign that the
// lock is held.
bool LockedElsewhere(const std::string& path) {
  TFileDescriptor other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(TemporaryFile, RenamedFileHasTheContentAndTheModeLessTheUmaskAndLeavesNothingBehind) {
  TempDir dir;
  const std::string target = dir.file("data.bin");
  // With umask 022 the cases follow: 0666 & ~022 = 0644, while 0600 and 0755 have no group or
  // other write bits to lose.
  const mode_t saved = ::umask(022);
  struct Case {
    mode_t mode;
    mode_t expected;
  } cases[] = {{0666, 0644}, {0600, 0600}, {0755, 0755}};
  for (const Case& c : cases) {
    ::unlink(target.c_str());
    TTemporaryFile file(target, c.mode);
    // The temporary lives in the staging folder beside the target, which is made 0700 whatever the
    // umask.
    EXPECT_EQ(ExtractFileDir(file.Path()), TemporaryStagingFolder(dir.path()));
    EXPECT_EQ(ModeOf(TemporaryStagingFolder(dir.path())) & 07777, 0700u);
    WriteAll(file.Handle(), "content", target);
    file.RenameOverTarget();
    EXPECT_EQ(file.Path(), target);
    // The renamed file is the same inode the handle still holds, so its lock carries over to the
    // target.
    EXPECT_TRUE(LockedElsewhere(target)) << "the lock is held after the rename";
    EXPECT_EQ(ModeOf(target) & 07777, c.expected) << std::oct << c.mode;
  }
  ::umask(saved);
  EXPECT_EQ(ReadFileBytes(target), "content");
  // Each destructor removed the empty staging folder, since no hold keeps it.
  EXPECT_EQ(FolderContents(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST(TemporaryFile, UnrenamedFileGoesWithTheObjectAndTheTargetStaysAsItWas) {
  TempDir dir;
  const std::string target = dir.file("data.bin");
  WriteFileBytes(target, "old");
  {
    TTemporaryFile file(target);
    WriteAll(file.Handle(), "half", target);
    EXPECT_TRUE(Exists(file.Path()));
    EXPECT_TRUE(LockedElsewhere(file.Path()));
  }
  EXPECT_EQ(ReadFileBytes(target), "old");
  // The destructor unlinked the unrenamed file and then removed the staging folder it emptied.
  EXPECT_EQ(FolderContents(dir.path()), std::vector<std::string>{"data.bin"});
}

TEST(TemporaryFile, ErrorsNameTheTargetAndNeverTheTemporary) {
  TempDir dir;
  // A folder in the target's place cannot be renamed over.
  const std::string target = dir.file("taken");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  // A file inside makes the folder non-empty, so renameat of the temporary over it fails.
  WriteFileBytes(dir.file("taken/inside"), "x");
  TTemporaryFile file(target);
  const std::string message = MessageOf<EOSError>([&] { file.RenameOverTarget(); });
  // rfind(x, 0) == 0 is a starts-with test: the message opens with the target.
  EXPECT_EQ(message.rfind(target + ": ", 0), 0u) << message;
  EXPECT_EQ(message.find(".varnex-tmp"), std::string::npos) << message;

  // The missing parent folder makes the constructor's open of the folder fail before any staging
  // folder is tried.
  const std::string missing = dir.file("no/such/file");
  const std::string missingMessage = MessageOf<EOSError>([&] { TTemporaryFile f(missing); });
  EXPECT_EQ(missingMessage.rfind(missing + ": ", 0), 0u) << missingMessage;
}

// Files that look like the temporaries of other writers, or of this one, stay byte for byte
// through a write beside them and a sweep.
TEST(TemporaryFile, LookAlikesBesideTheTargetAndInTheStagingFolderSurvive) {
  TempDir dir;
  // Names in the style of other tools' temporaries, and one 16-hex-digit name lying beside the
  // target rather than in the staging folder, where the sweep never looks.
  const std::vector<std::string> besideTarget = {
      "x.tmp-0123456789", ".a.new-abcdef",    "HKEY_LOCAL_MACHINE.hive.backup",
      "a.~abcdef.part",   "0123456789abcdef", "a.zip.XXXXXX"};
  for (const std::string& name : besideTarget) WriteFileBytes(dir.file(name), "user's " + name);
  WriteAndRename(dir.file("a.zip"), "archive");
  RemoveStaleTemporaries(dir.path());
  for (const std::string& name : besideTarget) EXPECT_EQ(ReadFileBytes(dir.file(name)), "user's " + name) << name;

  // In the staging folder itself only files of our naming are ever removed, and never a link, a
  // folder or a pipe under such a name.
  const std::string staging = TemporaryStagingFolder(dir.path());
  // Made by hand with mode 0700, so it meets the private-folder rules and the sweep enters it.
  ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
  const std::string outside = dir.file("outside");
  WriteFileBytes(outside, "kept");
  WriteFileBytes(staging + "/notes.txt", "n");
  // Upper case and 17 digits both fail IsTemporaryName; the link fails O_NOFOLLOW; the folder and
  // the fifo open but are not regular files; only dd is removed.
  WriteFileBytes(staging + "/0123456789ABCDEF", "upper case");
  WriteFileBytes(staging + "/0123456789abcdef0", "seventeen");
  ASSERT_EQ(::symlink(outside.c_str(), (staging + "/00000000000000aa").c_str()), 0);
  ASSERT_EQ(::mkdir((staging + "/00000000000000bb").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((staging + "/00000000000000cc").c_str(), 0600), 0);
  WriteFileBytes(staging + "/00000000000000dd", "left by a killed writer");
  RemoveStaleTemporaries(dir.path());
  // The staging folder stays, because it is not empty.
  EXPECT_EQ(FolderContents(staging),
            (std::vector<std::string>{"00000000000000aa", "00000000000000bb", "00000000000000cc", "0123456789ABCDEF",
                                      "0123456789abcdef0", "notes.txt"}));
  EXPECT_EQ(ReadFileBytes(outside), "kept");
}

// A temporary is private while it is written, whatever mode it takes at the rename: a writer
// killed midway leaves nothing that others may read or that its own user cannot open.
TEST(TemporaryFile, FileIsPrivateWhileWrittenAndTakesItsModeJustBeforeTheRename) {
  TempDir dir;
  const std::string target = dir.file("data.bin");
  const mode_t saved = ::umask(022);
  // Even for 0200 and 0000 the file is 0600 while written, so its user can still write it; at the
  // rename it takes the mode less 022, which leaves all four unchanged except 0755 and 0644, which
  // have no 022 bits anyway.
  for (const mode_t mode : {0755, 0644, 0200, 0000}) {
    TTemporaryFile file(target, mode);
    EXPECT_EQ(ModeOf(file.Path()) & 07777, 0600u) << std::oct << mode;
    file.RenameOverTarget();
    EXPECT_EQ(ModeOf(target) & 07777, mode & ~022u) << std::oct << mode;
  }
  ::umask(saved);
}

// Staging folders that break the private-folder rules: the writer refuses them naming the folder,
// and the sweep leaves what is in them alone.
TEST(TemporaryFile, StagingFolderThatIsALinkOpenToOthersOrAnotherUsersIsRefused) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& staging, const std::string& elsewhere)> make;
    const char* reason;
  } cases[] = {
      {"link", [](const std::string& s, const std::string& e) { return ::symlink(e.c_str(), s.c_str()) == 0; },
       "a symbolic link"},
      {"0777",
       [](const std::string& s, const std::string&) {
         return ::mkdir(s.c_str(), 0700) == 0 && ::chmod(s.c_str(), 0777) == 0;
       },
       "open to other users"},
      {"another user's",
       [](const std::string& s, const std::string&) {
         return ::mkdir(s.c_str(), 0700) == 0 && ::chown(s.c_str(), 65534, 65534) == 0;
       },
       "owned by another user"},
  };
  for (const Case& c : cases) {
    // Giving a folder to uid 65534 needs root.
    if (std::string(c.what) == "another user's" && ::geteuid() != 0) {
      std::printf("skipped the staging folder of another user: it needs root to make one\n");
      continue;
    }
    TempDir dir;
    const std::string staging = TemporaryStagingFolder(dir.path());
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_TRUE(c.make(staging, elsewhere)) << c.what;
    // For the link, the file is planted in the link's destination, where writing through the link
    // would land.
    const std::string planted = (std::string(c.what) == "link" ? elsewhere : staging) + "/00000000000000ee";
    WriteFileBytes(planted, "not ours to sweep");

    const std::string target = dir.file("a.zip");
    const std::string message = MessageOf<EOSError>([&] { TTemporaryFile file(target); });
    // OpenStagingFolder puts the target before the refusal that names the folder and the reason.
    EXPECT_EQ(message, target + ": staging folder " + staging + ": " + c.reason) << c.what;
    // The sweep skips a folder that fails IsPrivate, and it cannot open a link because of
    // O_NOFOLLOW.
    RemoveStaleTemporaries(dir.path());
    EXPECT_EQ(ReadFileBytes(planted), "not ours to sweep") << c.what;
    EXPECT_TRUE(Exists(staging)) << c.what;
  }
}

// Writers that come and go in one folder: one removes the staging folder it found empty while
// another is about to write in it, which must then make it again.
TEST(TemporaryFile, WritersRacingTheRemovalOfTheStagingFolderAllSucceed) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string target = dir.file("f" + std::to_string(t));
      try {
        // One thread's destructor may remove the empty staging folder while another is about to
        // open it; Create retries on ENOENT, up to kAttempts times.
        for (int round = 0; round < kRounds; ++round) WriteAndRename(target, std::to_string(round));
      } catch (const std::exception& error) {
        failures[t] = error.what();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << t;
  // Only the four targets remain, and no staging folder.
  EXPECT_EQ(FolderContents(dir.path()).size(), static_cast<size_t>(kThreads));
}

}  // namespace

namespace {

TEST(TemporaryFile, HeldStagingFolderOutlivesItsTemporariesUntilTheLastHoldGoes) {
  TempDir dir;
  const std::string staging = TemporaryStagingFolder(dir.path());
  {
    TStagingFolderHold outer(dir.path());
    // The hold only counts; the first temporary makes the folder.
    EXPECT_FALSE(Exists(staging)) << "a hold makes no folder";
    WriteAndRename(dir.file("a.txt"), "a");
    ASSERT_TRUE(Exists(staging)) << "the temporary's going leaves a held folder";
    struct stat before {};
    ASSERT_EQ(0, ::lstat(staging.c_str(), &before));
    {
      TStagingFolderHold inner(dir.path());
      WriteAndRename(dir.file("b.txt"), "b");
      // The sweep also leaves the held folder in place, even though it is empty.
      RemoveStaleTemporaries(dir.path());
    }
    WriteAndRename(dir.file("c.txt"), "c");
    struct stat after {};
    ASSERT_EQ(0, ::lstat(staging.c_str(), &after));
    // The same inode shows that the folder was never removed and made again between the writes.
    EXPECT_EQ(before.st_ino, after.st_ino) << "one folder for every write under the hold";
  }
  EXPECT_FALSE(Exists(staging)) << "the last hold removes the empty folder";
  EXPECT_EQ("c", ReadFileBytes(dir.file("c.txt")));

  // A folder that still holds a living writer's file stays after the last hold.
  TTemporaryFile living(dir.file("d.txt"));
  { TStagingFolderHold hold(dir.path()); }
  // After the hold ends, rmdir fails because the living writer's file is still in the folder, so
  // the folder and the file both stay.
  EXPECT_TRUE(Exists(living.Path()));
}

}  // namespace
