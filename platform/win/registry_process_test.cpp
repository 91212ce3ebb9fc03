#include "platform/win/registry.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/temporary_file.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/small_disk.h"
#include "platform/win/registry_test_hives.h"
#include "tools/testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// The address space this process has mapped now, from /proc/self/status.
size_t MappedBytes() {
  const std::string status = ReadFileBytes("/proc/self/status");
  const size_t at = status.find("VmSize:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7)) * 1024;
}

// Small damaged or hostile hives are refused (or, keys without parents, left out) at once, in
// memory that grows with the file, not with the square of a key path's depth: each is parsed in a
// child whose address space may grow by 256 MB only.
TEST(RegHiveTest, DeepAndOversizedHivesAreRefusedWithinASmallAddressSpace) {
  const std::string deep = DeepPath("a", 100000);  // 200 KB
  std::string manyDeep = KeyRecord("");
  for (int i = 0; i < 4000; ++i) manyDeep += KeyRecord(DeepPath("k" + std::to_string(i), kMaxKeyDepth));
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"deep path, damaged", "VARNEX-HIVE 1\n" + KeyRecord("") + KeyRecord(deep) + "E 2 0000000000000000\n",
       "record count or checksum mismatch"},
      {"deep path, sealed", Sealed("VARNEX-HIVE 1\n" + KeyRecord("") + KeyRecord(deep), 2), "deeper than 512 keys"},
      {"keys without their parents, sealed", Sealed("VARNEX-HIVE 1\n" + manyDeep, 4001), "accepted, 0 keys"},
      {"too large", Sealed("VARNEX-HIVE 1\n" + KeyRecord("") + KeyRecord(std::string(kMaxHiveFileSize, 'x')), 2),
       "larger than 16777216 bytes"},
  };
  TempDir dir;
  const std::string report = dir.file("report");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{MappedBytes() + (256u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    std::string lines;
    for (const Case& c : cases) {
      try {
        const RegHive hive = RegHive::Parse(c.bytes, "/dir/HKEY_CURRENT_USER.hive");
        lines += "/dir/HKEY_CURRENT_USER.hive accepted, " + std::to_string(hive.SubKeyNames("").size()) + " keys\n";
      } catch (const ERegistryException& e) {
        lines += e.Message() + "\n";
      } catch (const std::bad_alloc&) {
        lines += "out of memory\n";
      }
    }
    WriteFileBytes(report, lines);
    ::_exit(0);
  }
  ASSERT_EQ(WaitChild(child, std::chrono::seconds(60)), 0);
  const std::string lines = ReadFileBytes(report);
  size_t start = 0;
  for (const Case& c : cases) {
    const size_t end = lines.find('\n', start);
    ASSERT_NE(end, std::string::npos) << c.what;
    const std::string line = lines.substr(start, end - start);
    EXPECT_THAT(line, HasSubstr("/dir/HKEY_CURRENT_USER.hive")) << c.what;
    EXPECT_THAT(line, HasSubstr(c.message)) << c.what;
    start = end + 1;
  }
}

// The local machine hive holds the remembered login: no member of the owner's group reads it,
// also when the folder lets the group in, and a hive an older build left open to the group is
// made the owner's at the next read. The other user is a child that drops to uid 65534 keeping
// the hive's group, which needs root.
TEST_F(FileRegistryTest, TheHiveWithTheRememberedLoginIsReadableByItsOwnerAlone) {
  TRegistry reg(&env_);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Software\\Halbek\\VarnexQK\\Database", true));
  reg.WriteString("DBRememberUserName", "novak");
  reg.WriteString("DBRememberPassword", "heslo");
  const std::string hive = env_.HiveFileName(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0750));  // the group may read and search the folder
  ::chmod(hive.c_str(), 0640);                         // as older builds saved it
  TRegistry reader(&env_);
  reader.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\Halbek\\VarnexQK\\Database"));
  EXPECT_EQ(reader.ReadString("DBRememberPassword"), "heslo");
  struct stat st {};
  ASSERT_EQ(0, ::stat(hive.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  reg.WriteString("Other", "x");
  ASSERT_EQ(0, ::stat(hive.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  if (::geteuid() != 0) GTEST_SKIP() << "reading as another member of the group needs root to become one";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t group = st.st_gid;
    if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(65534) != 0) ::_exit(3);
    struct stat seen {};
    if (::stat(hive.c_str(), &seen) != 0) ::_exit(4);  // the folder lets the group in
    const int fd = ::open(hive.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
  }
  EXPECT_EQ(0, WaitChild(child, std::chrono::seconds(10))) << "1: a member of the group read the hive";
}

// A save that meets a full disk names the hive, keeps its file as it was and leaves no temporary file.
TEST(RegistryFullDiskTest, FailedSaveKeepsTheHiveFile) {
  TSmallDisk disk(48 * 1024);
  FileRegistryEnv env(disk.path());
  TRegistry reg(&env);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Software\\Halbek\\VarnexQK", true));
  reg.WriteString("Small", "kept");
  const std::string hive = disk.file("HKEY_LOCAL_MACHINE.hive");
  const std::string before = ReadFileBytes(hive);
  const std::string big(96 * 1024, 'x');
  try {
    reg.WriteBinaryData("Big", big.data(), static_cast<int>(big.size()));
    FAIL() << disk.Describe() << ": the save did not fail";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("HKEY_LOCAL_MACHINE.hive"));
    EXPECT_THAT(e.what(), ::testing::AnyOf(HasSubstr("No space left on device"), HasSubstr("File too large")));
  }
  EXPECT_EQ(ReadFileBytes(hive), before);
  for (const std::string& name : {std::string("HKEY_LOCAL_MACHINE.hive"), std::string("HKEY_LOCAL_MACHINE.hive.lock")})
    EXPECT_TRUE(std::filesystem::exists(disk.file(name))) << name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), std::filesystem::directory_iterator()), 2)
      << ListFiles(disk.path());
  TRegistry again(&env);
  again.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(again.OpenKey("Software\\Halbek\\VarnexQK", false));
  EXPECT_EQ(again.ReadString("Small"), "kept");
  EXPECT_EQ(again.GetDataSize("Big"), -1);
}

// Files beside the hives that only look like a save's temporaries are the user's: saves keep them
// byte for byte. What a killed save left goes with the next save.
TEST_F(FileRegistryTest, LookAlikesSurviveSavesAndAKilledSavesLeftoverGoes) {
  const std::vector<std::string> lookAlikes = {"HKEY_LOCAL_MACHINE.hive.backup", "HKEY_CURRENT_USER.hive.AbC123",
                                               "x.tmp-0123456789", ".a.new-abcdef"};
  for (const std::string& name : lookAlikes) WriteFileBytes(dir_.file(name), "user's " + name);
  const std::string hive = env_.HiveFileName(HKEY_LOCAL_MACHINE);
  TForkedHolder killedSave([&] {
    auto* file = new TTemporaryFile(hive, 0640);
    WriteAll(file->Handle(), "VARNEX-HIVE 1\nK 0", hive);
    return file->Path();
  });
  killedSave.Kill();
  ASSERT_FALSE(killedSave.Reply().empty());
  ASSERT_TRUE(std::filesystem::exists(killedSave.Reply()));

  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    env_.UpdateHive(root, [](RegHive& h) { h.CreateKey("Software"); });
  for (const std::string& name : lookAlikes) EXPECT_EQ(ReadFileBytes(dir_.file(name)), "user's " + name) << name;
  EXPECT_FALSE(std::filesystem::exists(killedSave.Reply()));
  std::vector<std::string> expected = lookAlikes;
  for (const char* name : {"HKEY_CURRENT_USER.hive", "HKEY_CURRENT_USER.hive.lock", "HKEY_LOCAL_MACHINE.hive",
                           "HKEY_LOCAL_MACHINE.hive.lock"})
    expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderContents(dir_.path()), expected);
}

// Only the owner may open a lock file (a group member who holds its lock stops every writer),
// whatever mode an older lock file had; a lock another process keeps past the bound makes a save
// fail, naming the lock file, and leaves the hive as it was.
TEST_F(FileRegistryTest, LockFilesAreTheOwnersAndALockHeldElsewhereFailsTheSaveInTime) {
  const std::string machineLock = env_.HiveFileName(HKEY_LOCAL_MACHINE) + ".lock";
  WriteFileBytes(machineLock, "");
  ::chmod(machineLock.c_str(), 0640);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    env_.UpdateHive(root, [](RegHive& h) { h.CreateKey("Software"); });
    struct stat st {};
    ASSERT_EQ(::stat((env_.HiveFileName(root) + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << root;
  }

  TForkedHolder holder([&] {
    const int fd = ::open(machineLock.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? "held" : "";
  });
  ASSERT_EQ(holder.Reply(), "held");
  const std::string before = ReadFileBytes(env_.HiveFileName(HKEY_LOCAL_MACHINE));
  // The save runs in a child, so that a save that waits for ever fails this test instead of hanging it.
  const std::string report = dir_.file("report");
  const pid_t saver = ::fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    FileRegistryEnv patient(dir_.path(), std::chrono::milliseconds(300));
    WriteFileBytes(report, MessageOf<EOSError>([&] {
                     patient.UpdateHive(HKEY_LOCAL_MACHINE, [](RegHive& h) { h.CreateKey("Other"); });
                   }));
    ::_exit(0);
  }
  ASSERT_EQ(WaitChild(saver, std::chrono::seconds(10)), 0) << "the save waited for the lock past its bound";
  EXPECT_EQ(ReadFileBytes(report), machineLock + ": not locked within 300 ms: another process holds the lock");
  EXPECT_EQ(ReadFileBytes(env_.HiveFileName(HKEY_LOCAL_MACHINE)), before);

  holder.Kill();
  env_.UpdateHive(HKEY_LOCAL_MACHINE, [](RegHive& h) { h.CreateKey("Other"); });
  EXPECT_TRUE(env_.LoadHive(HKEY_LOCAL_MACHINE).KeyExists("Other"));
}

}  // namespace
