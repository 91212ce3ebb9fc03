/*
 * Checks the process functions against real programs (/bin/sh, sed, sleep, ls, a written script)
 * in temporary folders. Each started program leaves its evidence in a file: its working folder,
 * environment, signal mask, descriptor list or arguments, and the test reads it back.
 * CreateProcess returns after the program starts, so each test waits on hProcess before reading.
 * ShellExecute gives no handle, so its tests poll for a file instead. DescriptorsSeenBy serves
 * both starters, and gets the program to start as a callback.
 */
#include "platform/win/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"
#include "tools/winpeer/peer_process.h"

namespace {

namespace fs = std::filesystem;

TEST(CreateProcessTest, RunsInTheDirectoryAndReportsTheExitCode) {
  TempDir dir;
  PROCESS_INFORMATION info;
  ASSERT_TRUE(CreateProcess("", "/bin/sh -c \"pwd > out.txt; exit 7\"", NORMAL_PRIORITY_CLASS, dir.path(), STARTUPINFO{}, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  // pwd prints the folder followed by a newline, so an exact match proves the program ran in
  // dir.path() and not in the caller's folder.
  EXPECT_EQ(ReadFileBytes(dir.file("out.txt")), dir.path() + "\n");
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  // The first CloseHandle invalidated the handle, so closing it again answers false.
  EXPECT_FALSE(CloseHandle(info.hProcess));
}

TEST(CreateProcessTest, AGivenEnvironmentIsTheProgramsWholeEnvironment) {
  TempDir dir;
  // Set in the caller's own environment: it must be absent under the given environment, and
  // present on the second start, which passes none.
  setenv("VARNEX_PROCESS_TEST_INHERITED", "yes", 1);
  // The space stays inside the one entry, because environment entries are passed as they stand and
  // are never split like the command line.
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
  // Removed here so that later tests in the same process do not see it.
  unsetenv("VARNEX_PROCESS_TEST_INHERITED");
}

// A program blocks the termination signals in its threads and takes them in one of its own; what
// it starts begins with no signal blocked (seen by a program that is no shell: dash clears its mask).
TEST(CreateProcessTest, AStartedProgramHasNoSignalBlocked) {
  TempDir dir;
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  // Blocks both signals only in this thread, which is the one that starts the program.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  PROCESS_INFORMATION info;
  const bool started =
      CreateProcess("", "/bin/sed -n \"/^SigBlk/w mask.txt\" /proc/self/status", 0, dir.path(), STARTUPINFO{}, &info);
  // The mask is restored before the ASSERT, so a failed start does not leave the signals blocked
  // for later tests.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // sed reads its own /proc status and writes the SigBlk line to mask.txt in its working folder.
  // An all-zero mask means no signal is blocked.
  EXPECT_EQ(ReadFileBytes(dir.file("mask.txt")), "SigBlk:\t0000000000000000\n");
}

TEST(CreateProcessTest, WaitTimesOutWhileTheProcessRuns) {
  PROCESS_INFORMATION info;
  // "sleep" has no slash, so it is looked up on PATH. The empty directory keeps the caller's
  // folder.
  ASSERT_TRUE(CreateProcess("", "sleep 5", 0, "", STARTUPINFO{}, &info));  // found on PATH
  // The 50 ms wait ends long before the 5 s sleep, so the wait must time out.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  // dwProcessId is used as the pid, and the process is killed so the test does not wait 5 s.
  kill(static_cast<pid_t>(info.dwProcessId), SIGKILL);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(info.hProcess, &code);
  // Death by a signal is reported as 128 plus the signal number: 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(code, 128u + SIGKILL);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST(CreateProcessTest, AMissingProgramGivesTheSystemError) {
  TempDir dir;
  PROCESS_INFORMATION info;
  // The path is quoted because "no such dir" contains spaces. The command-line split keeps it as
  // one argument, and its missing folder makes the start fail.
  EXPECT_FALSE(CreateProcess("", "\"" + dir.file("no such dir/gbak") + "\" -x", 0, "", STARTUPINFO{}, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  EXPECT_EQ(SysErrorText(GetLastError()), SysErrorMessage(ENOENT));
}

// The descriptors a started program holds, by number, with their targets, as ls (a child of the
// started shell, with the shell's descriptors) lists them: one more is the folder it reads.
std::map<int, std::string> DescriptorsSeenBy(const std::function<void(const std::string& command)>& start,
                                             const TempDir& dir) {
  // Both files are removed first because the same dir is used twice. A marker left from the
  // previous call would end the wait at once.
  fs::remove(dir.file("fds.txt"));
  fs::remove(dir.file("listed"));
  // ls runs as a child of sh, so it lists the shell's descriptors. The "listed" marker is created
  // only after ls has finished, so fds.txt is complete once the marker exists.
  start("/bin/sh -c \"ls -l /proc/self/fd > " + dir.file("fds.txt") + "; : > " + dir.file("listed") + "\"");
  // Polls every 10 ms for up to 10 s, because ShellExecute does not wait for the program.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir.file("listed")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(dir.file("listed"))) << "the program did not list its descriptors";
  std::map<int, std::string> seen;
  std::istringstream lines(ReadFileBytes(dir.file("fds.txt")));
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // The descriptor number is the word just before " -> ". For "... 64 Jan 1 3 ->
    // /tmp/x/given-file", rfind finds the space before "3", atoi gives 3, and the target is
    // "/tmp/x/given-file".
    const size_t number = line.rfind(' ', arrow - 1);
    seen[std::atoi(line.c_str() + number + 1)] = line.substr(arrow + 4);
  }
  return seen;
}

// A started program gets its standard streams and the descriptors it is given, under their own
// numbers and also when the caller has closed its copies; nothing else the caller holds open, with
// or without close-on-exec (a socket, a file).
TEST(CreateProcessTest, AStartedProgramReceivesOnlyItsStreamsAndTheGivenDescriptors) {
  TempDir dir;
  // Opened without O_CLOEXEC, like the socket pair, so an exec alone would let it through.
  const int leakedFile = ::open(dir.file("leaked-file").c_str(), O_CREAT | O_WRONLY, 0600);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  // Opened with O_CLOEXEC: it must still arrive, because it is listed in inheritedDescriptors.
  const int given = ::open(dir.file("given-file").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(leakedFile, 0);
  ASSERT_GE(given, 0);
  std::map<int, std::string> seen = DescriptorsSeenBy(
      [&](const std::string& command) {
        PROCESS_INFORMATION info;
        // An ASSERT inside the lambda returns only from the lambda. DescriptorsSeenBy then waits
        // out its 10 s and reports that nothing was listed.
        ASSERT_TRUE(CreateProcess("", command, 0, "", STARTUPINFO{}, &info, nullptr, {given}));
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
      },
      dir);
  ASSERT_TRUE(seen.count(given)) << "the given descriptor is missing";
  EXPECT_EQ(seen[given], dir.file("given-file"));
  for (const auto& [fd, target] : seen) {
    // Apart from 0–2 and the given descriptor, the only entry allowed is the /proc/self/fd folder
    // that ls has open. The leaked file's target and the socket's target contain no "/fd".
    if (fd <= 2 || fd == given) continue;
    EXPECT_NE(target.find("/fd"), std::string::npos) << "descriptor " << fd << " -> " << target;
  }

  // ShellExecute hands on nothing but the streams.
  seen = DescriptorsSeenBy(
      [&](const std::string& command) {
        // The command is split and each argument after the first is re-quoted, so ShellExecute's
        // own split of `parameters` gives back the same arguments.
        const std::vector<std::string> args = CommandLineToArgv(command);
        std::string parameters;
        for (size_t n = 1; n < args.size(); ++n) parameters += (n > 1 ? " " : "") + QuoteCommandLineArgument(args[n]);
        EXPECT_GT(ShellExecute(0, "open", args[0], parameters, "", 1), 32);
      },
      dir);
  for (const auto& [fd, target] : seen) {
    // Here even `given` must be absent: only 0–2 may pass.
    if (fd <= 2) continue;
    EXPECT_NE(target.find("/fd"), std::string::npos) << "descriptor " << fd << " -> " << target;
  }
  ::close(leakedFile);
  ::close(sockets[0]);
  ::close(sockets[1]);
  ::close(given);
}

TEST(ShellExecuteTest, OpensAnExecutableWithItsParametersWithoutAShell) {
  TempDir dir;
  const std::string script = dir.file("prog");
  // The script writes each argument on its own line to args.txt, in the script's own folder.
  WriteFileBytes(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
  // The script must be executable, or ShellExecute refuses it.
  chmod(script.c_str(), 0700);
  // A parameter with shell syntax reaches the program as it stands.
  EXPECT_GT(ShellExecute(0, "open", script, "\"login=true\" \"a b\" \";rm -rf x\" $(id)", "", 1), 32);
  // ShellExecute does not wait, so the test waits until the file holds the last argument before
  // reading it.
  ASSERT_TRUE(WaitForFileText(dir.file("args.txt"), "$(id)\n", 10000));
  EXPECT_EQ(ReadFileBytes(dir.file("args.txt")), "login=true\na b\n;rm -rf x\n$(id)\n");
}

TEST(ShellExecuteTest, ReportsMissingAndNonExecutableFiles) {
  TempDir dir;
  EXPECT_EQ(ShellExecute(0, "open", dir.file("varnex.exe"), "", "", 1), SE_ERR_FNF);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  WriteFileBytes(dir.file("data.txt"), "x");
  // The file exists but was never made executable, and with no file associations the answer is
  // SE_ERR_NOASSOC.
  EXPECT_EQ(ShellExecute(0, "open", dir.file("data.txt"), "", "", 1), SE_ERR_NOASSOC);
}

}  // namespace
