// A module loaded at run time by shared_table_test.cpp, standing for a library such as the setup
// library: it writes into windows of its host and empties its host's thread queue.

#include "platform/win/controls.h"
#include "platform/win/messages.h"

extern "C" int probe_append_line(HWND edit, const char* line) {
  const LRESULT end = SendMessage(edit, WM_GETTEXTLENGTH, 0, 0);
  SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
  return SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(line)) == 0 ? 1 : 0;
}

// Takes every waiting message of the calling thread and dispatches it; answers how many.
extern "C" int probe_process_pending() {
  int taken = 0;
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    ++taken;
    if (msg.message != WM_QUIT) DispatchMessage(&msg);
  }
  return taken;
}
