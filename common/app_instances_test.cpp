#include "common/app_instances.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tools/winpeer/peer_process.h"

namespace {

class AppInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = PrivateRuntimeDir(); }
  std::string Report(const std::string& name) { return dir_ + "/" + name + std::to_string(getpid()) + ".txt"; }
  std::string dir_;
};

TEST_F(AppInstancesTest, SecondCopyEndsAndBringsTheMinimisedFirstToFront) {
  const std::string firstReport = Report("first"), secondReport = Report("second");
  PeerProcess first({"instance", "BRANTEK-VARNEXQK", "Varnex Activate Msg", firstReport, "minimized"});
  ASSERT_TRUE(WaitForFileText(firstReport, "first", 10000));
  PeerProcess second({"instance", "BRANTEK-VARNEXQK", "Varnex Activate Msg", secondReport});
  EXPECT_EQ(second.WaitExit(10000), 3);  // told to terminate: its loop ended at once
  EXPECT_TRUE(WaitForFileText(secondReport, "second\nended\n", 1000));
  // The main form is back to normal before the application is restored, then it comes to front.
  EXPECT_TRUE(WaitForFileText(firstReport, "restored main-iconic=0\nfront\n", 10000));
}

TEST_F(AppInstancesTest, AFirstCopyNotMinimisedIsOnlyBroughtToFront) {
  const std::string firstReport = Report("plain"), secondReport = Report("plain2");
  PeerProcess first({"instance", "Plain guard", "Plain guard Msg", firstReport});
  ASSERT_TRUE(WaitForFileText(firstReport, "first", 10000));
  PeerProcess second({"instance", "Plain guard", "Plain guard Msg", secondReport});
  EXPECT_EQ(second.WaitExit(10000), 3);
  EXPECT_TRUE(WaitForFileText(firstReport, "front\n", 10000));
  EXPECT_FALSE(WaitForFileText(firstReport, "restored", 100));
}

TEST_F(AppInstancesTest, AKilledFirstCopyLeavesTheNextOneFirst) {
  const std::string report = Report("killed"), next = Report("next");
  {
    PeerProcess first({"instance", "Killed guard", "Killed guard Msg", report});
    ASSERT_TRUE(WaitForFileText(report, "first", 10000));
    first.Kill(SIGKILL);
    first.WaitExit(10000);
  }
  PeerProcess again({"instance", "Killed guard", "Killed guard Msg", next});
  EXPECT_TRUE(WaitForFileText(next, "first", 10000));
  EXPECT_FALSE(again.WaitExit(200));  // runs on as the first copy
}

TEST_F(AppInstancesTest, InProcessGuardAnswersAndFrees) {
  // The guard of this process is first; after freeing it, a new one is first again.
  EXPECT_TRUE(CreateOneAppInstance("In-process guard", "In-process guard Msg"));
  ASSERT_NE(OneAppInstance(), nullptr);
  EXPECT_NE(OneAppInstance()->HMutex()->Handle(), 0u);
  FreeOneAppInstance();
  EXPECT_EQ(OneAppInstance(), nullptr);
  EXPECT_TRUE(CreateOneAppInstance("In-process guard", "In-process guard Msg"));

  // A second guard in the same process finds the mutex held: the application is told to end.
  {
    THOneAppInstance second("In-process guard", "In-process guard Msg");
    EXPECT_TRUE(second.MutexAllreadyExists());
    EXPECT_TRUE(Application()->Terminated());
  }
  FreeOneAppInstance();
}

TEST_F(AppInstancesTest, BlankNamesAndExactNameMatching) {
  // A blank mutex name opens nothing and reports no other copy.
  THOneAppInstance blank("  ", "Blank guard Msg");
  EXPECT_FALSE(blank.MutexAllreadyExists());
  EXPECT_EQ(blank.HMutex()->Handle(), 0u);

  // The activation handler reacts to its exact name only.
  const int before = Application()->BringToFrontCount();
  SendMessage(Application()->Handle(), RegisterWindowMessage("Blank guard Msg"), 0, 0);
  EXPECT_EQ(Application()->BringToFrontCount(), before + 1);

  // A blank message name whose mutex exists: the broadcast finds no such message.
  THMutex holder;
  holder.MutexName = "Held for blank msg";
  holder.Open();
  try {
    THOneAppInstance failing("Held for blank msg", " ");
    FAIL() << "no error";
  } catch (const EHUserWindowMessageError& error) {
    EXPECT_EQ(error.Message(), ":\r\nZpráva \" \" neexistuje");
  }
}

}  // namespace
