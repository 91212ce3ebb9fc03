#include "common/mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tools/testsupport/temp_dir.h"

#include "tools/winpeer/peer_process.h"

namespace {

class THMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { PrivateRuntimeDir(); }
};

TEST_F(THMutexTest, FirstOwnsSecondFindsItExisting) {
  THMutex first;
  first.MutexName = "Component mutex";
  bool exists = true;
  first.Open(exists);
  EXPECT_FALSE(exists);
  EXPECT_NE(first.Handle(), 0u);

  THMutex second;
  second.Name = "HMutex2";
  second.MutexName = "Component mutex";
  int notified = 0;
  second.OnExists = [&](THMutex* sender) {
    EXPECT_EQ(sender, &second);
    ++notified;
  };
  second.Open(exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(notified, 1);

  // The copy that found it existing does not own it: Close changes nothing, Open is refused.
  const uint32_t handle = second.Handle();
  second.Close(0);
  EXPECT_EQ(second.Handle(), handle);
  try {
    second.Open();
    FAIL() << "no error";
  } catch (const EHMutexError& error) {
    EXPECT_EQ(error.Message(), "HMutex2:\r\nMutex je již otevřen");
  }

  // The mutex exists while any handle is open: the second still holds one after the first closed.
  first.Close(100);
  EXPECT_EQ(first.Handle(), 0u);
  THMutex third;
  third.MutexName = "Component mutex";
  third.Open(exists);
  EXPECT_TRUE(exists);
}

// An unusable runtime folder raises nothing and the program goes on, but one line on the error
// output names the folder and the reason.
TEST_F(THMutexTest, AnUnusableRuntimeFolderIsReportedOnTheErrorOutput) {
  const std::string saved = std::getenv("VARNEX_RUNTIME_DIR");
  TempDir dir;
  const std::string open = dir.file("open");
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0777);
  setenv("VARNEX_RUNTIME_DIR", open.c_str(), 1);
  THMutex mutex;
  mutex.MutexName = "Unusable folder mutex";
  bool exists = true;
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(mutex.Open(exists));
  const std::string output = ::testing::internal::GetCapturedStderr();
  setenv("VARNEX_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_FALSE(exists);
  EXPECT_EQ(mutex.Handle(), 0u);
  EXPECT_EQ("Mutex \"Unusable folder mutex\" nelze vytvořit: runtime folder " + open + ": open to other users\n",
            output);
}

TEST_F(THMutexTest, BlankNamesAreRefusedButBlanksAroundAreKept) {
  THMutex mutex;
  mutex.MutexName = " \t ";
  try {
    mutex.Open();
    FAIL() << "no error";
  } catch (const EHMutexError& error) {
    EXPECT_EQ(error.Message(), ":\r\nJméno mutexu je nutno zadat");
  }
  mutex.MutexName = " padded ";
  mutex.Open();
  THMutex trimmed;
  trimmed.MutexName = "padded";
  bool exists = true;
  trimmed.Open(exists);
  EXPECT_FALSE(exists);  // " padded " and "padded" are different mutexes
}

}  // namespace
