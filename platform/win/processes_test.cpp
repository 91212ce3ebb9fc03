#include "platform/win/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"
#include "tools/winpeer/peer_process.h"

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

TEST(CommandLineToArgvTest, SplitsByTheWindowsRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"\"C:\\Program Files\\gbak.exe\" -c x", {"C:\\Program Files\\gbak.exe", "-c", "x"}},
      {"\"login=true\" \"user_name=U 1\"", {"login=true", "user_name=U 1"}},
      {"a\\\\b \"c\\\"d\"", {"a\\\\b", "c\"d"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.args) << "line: " << c.line;
}

TEST(CreateProcessTest, RunsInTheDirectoryAndReportsTheExitCode) {
  TempDir dir;
  PROCESS_INFORMATION info;
  ASSERT_TRUE(CreateProcess("", "/bin/sh -c \"pwd > out.txt; exit 7\"", NORMAL_PRIORITY_CLASS, dir.path(), STARTUPINFO{}, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ReadFileBytes(dir.file("out.txt")), dir.path() + "\n");
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_FALSE(CloseHandle(info.hProcess));
}

TEST(CreateProcessTest, AGivenEnvironmentIsTheProgramsWholeEnvironment) {
  TempDir dir;
  setenv("VARNEX_PROCESS_TEST_INHERITED", "yes", 1);
  const std::vector<std::string> environment{"ONLY_THIS=1 2"};
  PROCESS_INFORMATION info;
  ASSERT_TRUE(CreateProcess("", "/bin/sh -c \"/usr/bin/env > env.txt\"", 0, dir.path(), STARTUPINFO{}, &info, &environment));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  const std::string seen = ReadFileBytes(dir.file("env.txt"));
  EXPECT_NE(seen.find("ONLY_THIS=1 2\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("VARNEX_PROCESS_TEST_INHERITED"), std::string::npos) << seen;
  ASSERT_TRUE(CreateProcess("", "/bin/sh -c \"/usr/bin/env > inherited.txt\"", 0, dir.path(), STARTUPINFO{}, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_NE(ReadFileBytes(dir.file("inherited.txt")).find("VARNEX_PROCESS_TEST_INHERITED=yes\n"), std::string::npos);
  unsetenv("VARNEX_PROCESS_TEST_INHERITED");
}

TEST(CreateProcessTest, WaitTimesOutWhileTheProcessRuns) {
  PROCESS_INFORMATION info;
  ASSERT_TRUE(CreateProcess("", "sleep 5", 0, "", STARTUPINFO{}, &info));  // found on PATH
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  kill(static_cast<pid_t>(info.dwProcessId), SIGKILL);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 128u + SIGKILL);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST(CreateProcessTest, AMissingProgramGivesTheSystemError) {
  TempDir dir;
  PROCESS_INFORMATION info;
  EXPECT_FALSE(CreateProcess("", "\"" + dir.file("no such dir/gbak") + "\" -x", 0, "", STARTUPINFO{}, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  EXPECT_EQ(SysErrorText(GetLastError()), SysErrorMessage(ENOENT));
}

TEST(ShellExecuteTest, OpensAnExecutableWithItsParametersWithoutAShell) {
  TempDir dir;
  const std::string script = dir.file("prog");
  WriteFileBytes(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
  chmod(script.c_str(), 0700);
  // A parameter with shell syntax reaches the program as it stands.
  EXPECT_GT(ShellExecute(0, "open", script, "\"login=true\" \"a b\" \";rm -rf x\" $(id)", "", 1), 32);
  ASSERT_TRUE(WaitForFileText(dir.file("args.txt"), "$(id)\n", 10000));
  EXPECT_EQ(ReadFileBytes(dir.file("args.txt")), "login=true\na b\n;rm -rf x\n$(id)\n");
}

TEST(ShellExecuteTest, ReportsMissingAndNonExecutableFiles) {
  TempDir dir;
  EXPECT_EQ(ShellExecute(0, "open", dir.file("varnex.exe"), "", "", 1), SE_ERR_FNF);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  WriteFileBytes(dir.file("data.txt"), "x");
  EXPECT_EQ(ShellExecute(0, "open", dir.file("data.txt"), "", "", 1), SE_ERR_NOASSOC);
}

}  // namespace
