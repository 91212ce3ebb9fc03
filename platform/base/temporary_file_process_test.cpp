#include "platform/base/temporary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/base/files.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/temp_dir.h"

// Writers of temporary files in other processes: one alive, one killed, one as another user.
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(TemporaryFile, SweepSparesALivingWritersFileAndRemovesAKilledOnesLeftover) {
  TempDir dir;
  // A writer in another process, alive, then killed as it writes.
  TForkedHolder writer([&] { return (new TTemporaryFile(dir.file("a.zip")))->Path(); });
  ASSERT_GT(writer.Pid(), 0);
  const std::string path = writer.Reply();
  ASSERT_FALSE(path.empty());
  WriteFileBytes(path, "being written");
  RemoveStaleTemporaries(dir.path());
  EXPECT_EQ(ReadFileBytes(path), "being written");

  writer.Kill();
  ASSERT_TRUE(Exists(path));
  RemoveStaleTemporaries(dir.path());
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(FolderContents(dir.path()).empty()) << "the empty staging folder goes too";
}

// What killed writers left is swept whatever its mode, also one its user may not read (0200,
// 0000: a writer killed between giving the file its mode and the rename, or one of an older
// build); a living writer's file in that moment keeps its mode. Run as a user without root's
// rights, for whom the mode counts.
TEST(TemporaryFile, SweepRemovesAKilledWritersFileWhateverItsMode) {
  TempDir dir;
  if (::getuid() == 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  }
  const std::string said = AsUnprivilegedUser([&](FILE* out) {
    const std::string staging = TemporaryStagingFolder(dir.path());
    auto writeWithMode = [&](mode_t mode) {
      auto* file = new TTemporaryFile(dir.file("a.bin"));
      WriteAll(file->Handle(), "half", file->Target());
      ::fchmod(file->Handle(), mode);
      return file->Path();
    };
    for (const mode_t mode : {0200, 0000, 0400}) {
      TForkedHolder living([&] { return writeWithMode(mode); });
      RemoveStaleTemporaries(dir.path());
      if ((ModeOf(living.Reply()) & 07777) != mode) fprintf(out, "living %o: mode %o\n", mode, ModeOf(living.Reply()));
      living.Kill();
      RemoveStaleTemporaries(dir.path());
      if (Exists(living.Reply())) fprintf(out, "killed %o: kept\n", mode);
    }
    if (Exists(staging)) fprintf(out, "staging folder kept\n");
  });
  EXPECT_EQ(said, "");
}

}  // namespace
