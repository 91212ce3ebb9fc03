/*
 * Exercises CreateMutex, ReleaseMutex and WaitForSingleObject on named mutexes: within one
 * process, with names of every shape, and against peer processes. A peer runs the "mutex-hold"
 * program and writes text to a report file in the private runtime folder. Each test waits for that
 * text before acting, so the peer's handle is surely open first.
 */
#include "platform/win/mutex.h"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tools/winpeer/peer_process.h"

namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = PrivateRuntimeDir(); }
  // The pid in the report name keeps test processes running side by side from sharing report
  // files.
  std::string Report(const std::string& name) { return dir_ + "/" + name + std::to_string(getpid()) + ".txt"; }
  std::string dir_;
};

TEST_F(NamedMutexTest, SecondOpenFindsItExistingUntilReleased) {
  const HANDLE first = CreateMutex(nullptr, 1, "Local test mutex");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const HANDLE second = CreateMutex(nullptr, 1, "Local test mutex");
  ASSERT_NE(second, 0u);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The second handle found the mutex existing, so it was not made owner despite initialOwner.
  EXPECT_FALSE(ReleaseMutex(second));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // The first handle still holds the exclusive lock, so a 20 ms wait times out.
  EXPECT_EQ(WaitForSingleObject(second, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_EQ(WaitForSingleObject(second, 1000), WAIT_OBJECT_0);  // now the second owns it
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(CloseHandle(first));
  // Both handles are closed, so no shared lock on the ".handles" file remains, and the name opens
  // as a new mutex.
  const HANDLE third = CreateMutex(nullptr, 1, "Local test mutex");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(third);
}

TEST_F(NamedMutexTest, AnyNameStaysInsideTheRuntimeFolder) {
  // These cover separators, dot-dot, a blank, non-ASCII, and a 300-character name that is over the
  // 100-character limit and so takes the prefix-and-digest form.
  const std::string names[] = {"../escape", "/abs/path", "a/../../b", " ", std::string(300, 'n'), "ž/\\:*?"};
  for (const auto& name : names) {
    const HANDLE handle = CreateMutex(nullptr, 1, name);
    ASSERT_NE(handle, 0u) << name;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
    const HANDLE again = CreateMutex(nullptr, 1, name);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << name;
    CloseHandle(again);
    CloseHandle(handle);
  }
  // Long names with the same start are different mutexes.
  const HANDLE a = CreateMutex(nullptr, 1, std::string(300, 'n') + "a");
  // Both 301-character names have the same 40-character prefix; only the SHA-256 part differs, so
  // this open must not find the first.
  CreateMutex(nullptr, 1, std::string(300, 'n') + "b");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(a);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists("/abs/path"));
  int lockFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().filename().string().rfind("mutex-", 0) != 0) continue;
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    // A 300-character name written in plain hex would need 600 bytes, which is far over this
    // limit.
    EXPECT_LE(entry.path().filename().string().size(), 255u);
    ++lockFiles;
  }
  // Files left by earlier tests also match "mutex-", so this is a lower bound.
  EXPECT_GE(lockFiles, static_cast<int>(std::size(names)) + 2);
}

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItIsKilled) {
  const std::string report = Report("hold");
  {
    PeerProcess holder({"mutex-hold", "Held mutex", report});
    ASSERT_TRUE(WaitForFileText(report, "exists=0", 10000));
    const HANDLE mine = CreateMutex(nullptr, 1, "Held mutex");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(mine);
    // Killing the peer drops its locks, so the next open creates the mutex anew.
    holder.Kill(SIGKILL);
    holder.WaitExit(10000);
  }
  const HANDLE after = CreateMutex(nullptr, 1, "Held mutex");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
}

// The mutex exists while any handle to it is open, in any process: the owner's death does not
// end it while another process still holds its handle.
TEST_F(NamedMutexTest, ExistsUntilTheLastHandleIsClosed) {
  const std::string ownerReport = Report("owner"), holderReport = Report("holder");
  PeerProcess owner({"mutex-hold", "Shared mutex", ownerReport});
  ASSERT_TRUE(WaitForFileText(ownerReport, "exists=0", 10000));
  PeerProcess holder({"mutex-hold", "Shared mutex", holderReport});
  ASSERT_TRUE(WaitForFileText(holderReport, "exists=1", 10000));
  // The owner dies, but the holder's shared lock keeps the mutex existing.
  owner.Kill(SIGKILL);
  owner.WaitExit(10000);

  const HANDLE third = CreateMutex(nullptr, 1, "Shared mutex");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(third));  // found existing: not owned
  CloseHandle(third);

  holder.Kill(SIGKILL);
  holder.WaitExit(10000);
  const HANDLE after = CreateMutex(nullptr, 1, "Shared mutex");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The handle is new and was opened with initialOwner, so it owns the mutex.
  EXPECT_TRUE(ReleaseMutex(after));
  CloseHandle(after);
}

}  // namespace
