#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>

namespace {

// In a program labelled unit, what would start a process or mount a file system fails the test
// and does nothing (were it to run, the shell would answer 3, the mount ENOENT or EBUSY).
TEST(UnitTestGuard, StartingAProcessOrMountingFailsTheTestAndDoesNothing) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(std::system("exit 3"), -1), "a unit test called system");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(mount("none", "/nonexistent-folder", "tmpfs", 0, nullptr), -1),
                          "a unit test called mount");
  EXPECT_EQ(errno, EPERM);
}

}  // namespace
