/*
 * Reruns the current gtest test alone in a fresh copy of this program and maps its result back
 * onto the running test. The parent finds its test name and executable and spawns the child with a
 * gtest filter and a variable naming the test. It captures the child's output in a temporary file,
 * then turns a nonzero exit into a failure, a SKIPPED summary into a skip and a missing PASSED
 * summary into a failure. The child knows itself because that variable matches its current test.
 */
#include "tools/testsupport/own_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "tools/testsupport/child_process.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Names the test the child runs alone; the child's own RanInOwnProcess sees it and runs the test.
constexpr char kOwnProcessVariable[] = "VARNEX_TEST_OWN_PROCESS";

// Empty outside a running test, which RanInOwnProcess reports as a failure.
std::string CurrentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return {};
  return std::string(test->test_suite_name()) + "." + test->name();
}

std::string ThisProgram() {
  char path[PATH_MAX];
  // One byte is held back. readlink adds no terminator, so the string is built from the returned
  // length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

// The reason a skipped test printed: the line after the skip's location, as gtest writes it.
std::string SkipReason(const std::string& output) {
  const size_t skipped = output.find("Skipped\n");
  if (skipped == std::string::npos) return "skipped in its own process";
  const size_t from = skipped + std::strlen("Skipped\n");
  // When no newline follows, find gives npos and substr takes the rest of the output.
  return output.substr(from, output.find('\n', from) - from);
}

}  // namespace

bool InOwnTestProcess() {
  const char* running = std::getenv(kOwnProcessVariable);
  return running && CurrentTestName() == running;
}

bool RanInOwnProcess() {
  // In the child this answers false so the test body runs there.
  if (InOwnTestProcess()) return false;
  const std::string test = CurrentTestName();
  const std::string program = ThisProgram();
  if (test.empty() || program.empty()) {
    ADD_FAILURE() << "RanInOwnProcess outside a test, or this program's path is unknown";
    return true;
  }
  TempDir dir;
  TChildProgram child;
  child.args = {program, "--gtest_filter=" + test, "--gtest_color=no", "--gtest_brief=0"};
  // An inherited marker variable is dropped, so the child sees only this test's name.
  for (const std::string& entry : CurrentEnvironment())
    if (!entry.starts_with(std::string(kOwnProcessVariable) + "=")) child.env.push_back(entry);
  child.env.push_back(std::string(kOwnProcessVariable) + "=" + test);
  child.outputFile = dir.file("output");
  const pid_t pid = SpawnChild(child);
  if (pid < 0) {
    ADD_FAILURE() << "the test's own process could not be started: " << std::strerror(errno);
    return true;
  }
  const int exitCode = WaitChild(pid, std::chrono::minutes(9));
  const std::string output = ReadFileBytes(child.outputFile);
  if (exitCode != 0) {
    ADD_FAILURE() << test << " failed in its own process (exit code " << exitCode << "):\n" << output;
  } else if (output.find("[  SKIPPED ] 1 test") != std::string::npos) {
    // GTEST_SKIP returns from the enclosing function, so it sits in a lambda: the skip is recorded
    // and this function still returns true.
    [&] { GTEST_SKIP() << SkipReason(output); }();
  } else if (output.find("[  PASSED  ] 1 test.") == std::string::npos) {
    ADD_FAILURE() << test << " did not run in its own process:\n" << output;
  }
  return true;
}
