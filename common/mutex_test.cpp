#include "common/mutex.h"

#include <gtest/gtest.h>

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

  first.Close(100);
  EXPECT_EQ(first.Handle(), 0u);
  THMutex third;
  third.MutexName = "Component mutex";
  third.Open(exists);
  EXPECT_FALSE(exists);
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
