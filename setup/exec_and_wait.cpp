#include "setup/exec_and_wait.h"

#include <cstdlib>
#include <filesystem>

#include "platform/base/exceptions.h"
#include "platform/base/paths.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/messages.h"
#include "platform/win/processes.h"

std::string ArgvToCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t n = 0; n < argv.size(); ++n) {
    const std::string& arg = argv[n];
    if (n > 0) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

DWORD ExecAndWait(const std::vector<std::string>& argv, uint16_t showWindow, const std::vector<std::string>* environment,
                  const std::vector<int>& inheritedDescriptors) {
  STARTUPINFO startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  startup.wShowWindow = showWindow;
  const std::string commandLine = ArgvToCommandLine(argv);
  // The working directory: the folder part of the command line text when it names one,
  // otherwise the caller's current directory.
  std::string directory = ExtractFileDir(commandLine);
  std::error_code error;
  if (directory.empty() || !std::filesystem::is_directory(directory, error)) directory = std::string(1, '.');
  PROCESS_INFORMATION info;
  if (!CreateProcess({}, commandLine, NORMAL_PRIORITY_CLASS, directory, startup, &info, environment,
                     inheritedDescriptors)) {
    const DWORD code = GetLastError();
    throw EOSError(SysErrorText(code), static_cast<int>(code));
  }
  for (;;) {
    const DWORD waited = WaitForSingleObject(info.hProcess, 500);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) std::exit(static_cast<int>(msg.wParam));
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    if (waited == WAIT_OBJECT_0) break;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(info.hProcess, &exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return exitCode;
}
