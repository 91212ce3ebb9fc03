/*
 * Checks RanInOwnProcess end to end: that the child is a new process of this program running only
 * the one test, and that a failure or skip planted in the child is reported in the parent.
 */
#include "tools/testsupport/own_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

constexpr char kParentVariable[] = "VARNEX_OWN_PROCESS_TEST_PARENT";

TEST(OwnProcess, TheTestRunsAloneInAChildOfThisProgram) {
  if (!InOwnTestProcess()) {
    EXPECT_EQ(getenv(kParentVariable), nullptr);
    // The parent's pid goes into the child's environment, where the child compares it with its
    // getppid.
    setenv(kParentVariable, std::to_string(getpid()).c_str(), 1);
    EXPECT_TRUE(RanInOwnProcess());
    unsetenv(kParentVariable);
    EXPECT_FALSE(HasFailure());
    return;
  }
  EXPECT_FALSE(RanInOwnProcess());
  ASSERT_NE(getenv(kParentVariable), nullptr);
  EXPECT_EQ(std::to_string(getppid()), getenv(kParentVariable));
  // Confirms the gtest filter limited the child to exactly this test.
  EXPECT_EQ(::testing::UnitTest::GetInstance()->test_to_run_count(), 1);
}

TEST(OwnProcess, AFailureThereFailsTheTestHereWithTheChildsOutput) {
  if (InOwnTestProcess()) {
    ADD_FAILURE() << "planted failure in the child";
    return;
  }
  // Passes only when the child's planted failure is reported here as a nonfatal failure carrying
  // its message.
  EXPECT_NONFATAL_FAILURE(RanInOwnProcess(), "planted failure in the child");
}

TEST(OwnProcess, ASkipThereSkipsTheTestHereWithItsReason) {
  if (InOwnTestProcess()) GTEST_SKIP() << "planted skip: the child's skip is reported by the parent";
  ASSERT_TRUE(RanInOwnProcess());
  EXPECT_TRUE(IsSkipped());
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  ASSERT_GT(result->total_part_count(), 0);
  EXPECT_EQ(std::string(result->GetTestPartResult(result->total_part_count() - 1).message()),
            "planted skip: the child's skip is reported by the parent");
}

}  // namespace
