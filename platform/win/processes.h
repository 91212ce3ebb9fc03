#pragma once
// Starting programs: always with an argument vector through posix_spawn, never through a shell.

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/kernel_objects.h"

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_FORCEONFEEDBACK = 0x00000040;

struct STARTUPINFO {
  DWORD cb = sizeof(STARTUPINFO);
  DWORD dwFlags = 0;
  uint16_t wShowWindow = 0;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = 0;
  HANDLE hThread = 0;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Starts the program argv[0] (looked up on PATH when it has no slash) with the other elements as
// its arguments, each received as it stands (no shell, no splitting), in `currentDirectory`
// (empty: the caller's). Answers 0 with the errno value as last error when the program cannot be
// started. hProcess is waited on with WaitForSingleObject and read with GetExitCodeProcess;
// hThread is a second handle of the same process. `environment` is the new program's whole
// environment as "NAME=value" entries; null gives it the caller's. The program receives the
// standard streams and `inheritedDescriptors` (under the same numbers, close-on-exec or not), and
// no other descriptor of the caller; the folder is entered before the others are closed, so it
// may be named through one of them (/proc/self/fd/<n>).
BOOL SpawnProcess(const std::vector<std::string>& argv, std::string_view currentDirectory,
                  PROCESS_INFORMATION* processInformation, const std::vector<std::string>* environment = nullptr,
                  const std::vector<int>& inheritedDescriptors = {});

// SpawnProcess of the command line split by CommandLineToArgv, with a non-empty
// `applicationName` in place of its first argument. The creation flags and the show-window
// setting have no effect here.
BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine, DWORD creationFlags,
                   std::string_view currentDirectory, const STARTUPINFO& startupInfo,
                   PROCESS_INFORMATION* processInformation, const std::vector<std::string>* environment = nullptr,
                   const std::vector<int>& inheritedDescriptors = {});

constexpr DWORD STILL_ACTIVE = 259;
// The exit code of an ended process (128 + signal number when a signal ended it), STILL_ACTIVE
// while it runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// The shell's "open" of a program file: starts it with the parameters (split as a command line)
// in `directory` (empty: the caller's). Only executable files can be opened; there are no file
// associations. Answers a value above 32 on success; on failure the last error is the errno
// value and the answer is SE_ERR_FNF (2), SE_ERR_ACCESSDENIED (5), SE_ERR_NOASSOC (31) or
// SE_ERR_OOM (8). The started program is not waited for; it receives the standard streams and no
// other descriptor of the caller.
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_NOASSOC = 31;
intptr_t ShellExecute(HWND owner, std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, int showCommand);
