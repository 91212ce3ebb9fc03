#include "tools/testsupport/child_process.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tools/testsupport/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Cases that are killed run "exec sleep": a grandchild left behind by a killed shell would hold
// the test's output open until it ended.
pid_t Shell(const std::string& command) {
  std::string sh = "/bin/sh", c = "-c", text = command;
  char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  return pid;
}

// True when `pid` is no longer a child waiting to be reaped.
bool Reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

struct WaitCase {
  const char* command;
  std::chrono::milliseconds limit;
  int expected;
};

TEST(WaitChild, ExitCodeSignalOrKilledAfterTheLimit) {
  const WaitCase cases[] = {
      {"exit 3", 10s, 3},
      {"exit 0", 10s, 0},
      {"kill -TERM $$", 10s, 128 + SIGTERM},
      {"exec sleep 30", 50ms, -1},
  };
  for (const WaitCase& c : cases) {
    const pid_t pid = Shell(c.command);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitChild(pid, c.limit), c.expected) << c.command;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.command;
    EXPECT_TRUE(Reaped(pid)) << c.command;
  }
}

TEST(WaitChild, GivingUpKillsBeforeTheLimit) {
  const pid_t pid = Shell("exec sleep 30");
  int asked = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitChild(pid, 60s, [&] { return ++asked == 3; }), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(Reaped(pid));
}

// A test that asks whether something was started learns it from the children it has, not from
// a pause: what started since the snapshot is waited for, what was there before is left alone.
TEST(ChildProcesses, WaitsForTheNewChildrenOnly) {
  TForkedHolder earlier([] { return std::string("held"); });
  ASSERT_EQ(earlier.Reply(), "held");
  const std::vector<pid_t> known = ChildProcesses();
  EXPECT_NE(std::find(known.begin(), known.end(), earlier.Pid()), known.end());
  TempDir dir;
  const std::string mark = dir.file("done");
  const pid_t late = Shell("read line < /dev/null; echo done > '" + mark + "'");
  const pid_t ended = Shell("exit 0");
  EXPECT_EQ(WaitForChildrenOtherThan(known, 10s), 2u);
  EXPECT_EQ(::access(mark.c_str(), F_OK), 0) << "the new child had not done its work";
  EXPECT_TRUE(Reaped(late));
  EXPECT_TRUE(Reaped(ended));
  EXPECT_EQ(::kill(earlier.Pid(), 0), 0) << "a known child was waited for";
  const std::vector<pid_t> after = ChildProcesses();
  EXPECT_NE(std::find(after.begin(), after.end(), earlier.Pid()), after.end());
  EXPECT_EQ(WaitForChildrenOtherThan(after, 10s), 0u);
}

}  // namespace
