/*
 * Exercises the control helpers on real windows: memo appending, zero handles, WM_QUIT dropping,
 * the progress bar, label text and UTF-16 conversion.
 */
#include "setup/setup_ctrls.h"

#include <gtest/gtest.h>

#include "platform/win/controls.h"
#include "platform/win/messages.h"

namespace {

// One case each for an empty edit, text ending in CR LF, text without a final break, and several
// lines.
TEST(AddMemoLine, AppendsOneLineWhateverTheEditEndsWith) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"", "new\r\n"},
      {"first\r\n", "first\r\nnew\r\n"},
      {"first", "first\r\nnew"},
      {"a\r\nb", "a\r\nb\r\nnew"},
  };
  for (const auto& c : cases) {
    HWND edit = CreateWindow(WC_EDIT, c.before);
    ASSERT_NE(edit, 0u);
    AddMemoLine(edit, "new");
    EXPECT_EQ(GetWindowText(edit), c.after) << "before: " << c.before;
    DestroyWindow(edit);
  }
}

TEST(SetupCtrls, WindowZeroIsIgnoredAndQuitMessagesAreDropped) {
  // The quit stays queued through AddMemoLine on handle 0 and is dropped by the queue drain in
  // SetCtrlText on handle 0.
  PostQuitMessage(3);
  AddMemoLine(0, "x");  // no message processing for a missing memo
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  SetCtrlText(0, "x");
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
}

TEST(SetupCtrls, ProgressBarShowsPositionAndHides) {
  HWND bar = CreateWindow(PROGRESS_CLASS, "");
  HWND label = CreateWindow(WC_STATIC, "");
  SetProgressBarPos(bar, 40);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 40);
  // With wParam 0, PBM_GETRANGE returns the upper limit, which SetProgressBarPos set to 100.
  EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, 0, 0), 100);
  ShowCtrl(bar, false);
  EXPECT_FALSE(IsWindowVisible(bar));
  SetCtrlText(label, "Update na verzi 2.4.0.0");
  EXPECT_EQ(GetWindowText(label), "Update na verzi 2.4.0.0");
  // Only checks that formatting for a zero handle returns without failing.
  AddMemoLineFmt(0, "%d files", 5);
  EXPECT_EQ(PWideCharToString(nullptr), "");
  EXPECT_EQ(PWideCharToString(u"Číslo"), "Číslo");
  DestroyWindow(bar);
  DestroyWindow(label);
}

}  // namespace
