// A library loaded at run time sees the windows and the thread queue of the program that loaded
// it, because both live in the one shared platform_wincontrols.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "platform/win/controls.h"
#include "platform/win/messages.h"
#include "tools/winpeer/peer_process.h"

namespace {

TEST(SharedWindowTableTest, ALoadedLibraryWritesIntoTheHostsWindowsAndEmptiesItsQueue) {
  PrivateRuntimeDir();
  void* module = dlopen(SHARED_TABLE_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto appendLine = reinterpret_cast<int (*)(HWND, const char*)>(dlsym(module, "probe_append_line"));
  auto processPending = reinterpret_cast<int (*)()>(dlsym(module, "probe_process_pending"));
  ASSERT_TRUE(appendLine && processPending);

  const HWND memo = CreateWindow(WC_EDIT, "first\r\n");
  EXPECT_EQ(appendLine(memo, "second\r\n"), 1);
  EXPECT_EQ(GetWindowText(memo), "first\r\nsecond\r\n");

  int dispatched = 0;
  const HWND host = CreateWindow("Host", "", 0, [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER + 5) ++dispatched;
    return 0;
  });
  PostMessage(host, WM_USER + 5, 0, 0);
  PostQuitMessage(0);
  EXPECT_EQ(processPending(), 2);
  EXPECT_EQ(dispatched, 1);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // the quit message was taken over there
  DestroyWindow(host);
  DestroyWindow(memo);
  dlclose(module);
}

}  // namespace
