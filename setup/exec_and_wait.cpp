/*
 * Runs a program through SpawnProcess and polls its process handle in waits of 500 ms. Between
 * waits it pumps the calling thread's message queue. At the end it reads the exit code and closes
 * the process and thread handles.
 */
#include "setup/exec_and_wait.h"

#include <cstdlib>

#include "platform/base/exceptions.h"
#include "platform/win/kernel_objects.h"
#include "platform/win/messages.h"
#include "platform/win/processes.h"

DWORD ExecAndWait(const std::vector<std::string>& argv, uint16_t, const std::vector<std::string>* environment,
                  const std::vector<int>& inheritedDescriptors) {
  PROCESS_INFORMATION info;
  if (!SpawnProcess(argv, {}, &info, environment, inheritedDescriptors)) {
    const DWORD code = GetLastError();
    throw EOSError(SysErrorText(code), static_cast<int>(code));
  }
  for (;;) {
    // The queue is emptied after every wait, including the wait that sees the end. Messages posted
    // meanwhile are therefore dispatched before the function returns.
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
