#include "platform/win/controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/messages.h"
#include "tools/winpeer/peer_process.h"

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { PrivateRuntimeDir(); }
};

struct LineCase {
  const char* text;
  LRESULT lines;
  LRESULT lastLineIndex;
  LRESULT lastLineLength;
};

TEST_F(ControlsTest, EditCountsCrLfLines) {
  const LineCase cases[] = {
      {"", 1, 0, 0},
      {"abc", 1, 0, 3},
      {"abc\r\n", 2, 5, 0},
      {"abc\r\nde", 2, 5, 2},
      {"\r\n\r\n", 3, 4, 0},
      {"a\nb", 1, 0, 3},  // a bare LF is no line break
  };
  const HWND edit = CreateWindow(WC_EDIT, "");
  ASSERT_NE(edit, 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    SetWindowText(edit, c.text);
    const LRESULT lines = SendMessage(edit, EM_GETLINECOUNT, 0, 0);
    EXPECT_EQ(lines, c.lines);
    const LRESULT index = SendMessage(edit, EM_LINEINDEX, static_cast<WPARAM>(lines - 1), 0);
    EXPECT_EQ(index, c.lastLineIndex);
    EXPECT_EQ(SendMessage(edit, EM_LINELENGTH, static_cast<WPARAM>(index), 0), c.lastLineLength);
    EXPECT_EQ(SendMessage(edit, EM_LINEINDEX, static_cast<WPARAM>(lines), 0), -1);
  }
  DestroyWindow(edit);
}

TEST_F(ControlsTest, EditReplacesTheSelection) {
  const HWND edit = CreateWindow(WC_EDIT, "first\r\n");
  SendMessage(edit, EM_SETSEL, 7, 7);
  const std::string added = "second\r\n";
  SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(added.c_str()));
  EXPECT_EQ(GetWindowText(edit), "first\r\nsecond\r\n");
  SendMessage(edit, EM_SETSEL, 0, 5);
  const std::string word = "1st";
  SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(word.c_str()));
  EXPECT_EQ(GetWindowText(edit), "1st\r\nsecond\r\n");
  // Positions past the end stay at the end.
  SendMessage(edit, EM_SETSEL, 1000, 1000);
  SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("x"));
  EXPECT_EQ(GetWindowText(edit), "1st\r\nsecond\r\nx");
  DestroyWindow(edit);
}

// What the edit answers about its lines after its own replacements equals what it answers for
// the same text set as a whole, also where a replacement makes or breaks a CR LF pair at either
// border of what it replaces, and after the text was set past the edit's own procedure.
TEST_F(ControlsTest, EditLinesFollowEveryReplacement) {
  struct Replacement {
    intptr_t start;
    intptr_t end;
    const char* insert;
  };
  const struct {
    const char* text;
    std::vector<Replacement> steps;
  } cases[] = {
      {"abc\r", {{4, 4, "\ndef"}, {8, 8, "\r\n"}, {10, 10, "g"}}},  // a pair across the start
      {"ab\r\ncd", {{3, 4, "x"}}},                                 // the LF of a pair replaced
      {"ab\r\ncd", {{2, 3, ""}}},                                  // the CR of a pair removed
      {"a\r\n\r\nb", {{2, 4, ""}}},                                // two pairs become one
      {"ab\ncd", {{2, 2, "\r"}}},                                  // a pair across the end
      {"x\r\ny\r\nz", {{0, 0, "w\r\n"}, {3, 3, "\r\n\r\n"}, {0, 7, "v"}}},  // lines after it move
      {"", {{0, 0, "\r\n"}, {0, -1, "only"}, {-1, 0, "\r\nend"}}},  // all replaced; -1: at the caret
  };
  const HWND edit = CreateWindow(WC_EDIT, "");
  const HWND fresh = CreateWindow(WC_EDIT, "");
  const auto expectSameLines = [&](const std::string& when) {
    const std::string text = GetWindowText(edit);
    SetWindowText(fresh, text.c_str());
    const LRESULT lines = SendMessage(fresh, EM_GETLINECOUNT, 0, 0);
    ASSERT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), lines) << when;
    for (LRESULT line = 0; line <= lines; ++line)
      EXPECT_EQ(SendMessage(edit, EM_LINEINDEX, static_cast<WPARAM>(line), 0),
                SendMessage(fresh, EM_LINEINDEX, static_cast<WPARAM>(line), 0))
          << when << ", line " << line;
    for (size_t position = 0; position <= text.size(); ++position)
      EXPECT_EQ(SendMessage(edit, EM_LINELENGTH, position, 0), SendMessage(fresh, EM_LINELENGTH, position, 0))
          << when << ", position " << position;
  };
  for (const auto& c : cases) {
    SetWindowText(edit, c.text);
    std::string expected = c.text;
    for (const Replacement& step : c.steps) {
      SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(step.start), step.end);
      DWORD start = 0, end = 0;
      SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(step.insert));
      expected.replace(start, end - start, step.insert);
      ASSERT_EQ(GetWindowText(edit), expected);
      expectSameLines("\"" + expected + "\"");
    }
  }
  // The text set past the edit's procedure is indexed again.
  DefWindowProc(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("a\r\nb\r\nc"));
  expectSameLines("set past the procedure");
  EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 3);
  DestroyWindow(edit);
  DestroyWindow(fresh);
}

TEST_F(ControlsTest, TextTruncatesToTheBuffer) {
  const HWND label = CreateWindow(WC_STATIC, "Probíhá");
  char buffer[5];
  EXPECT_EQ(SendMessage(label, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer)), 4);
  EXPECT_STREQ(buffer, "Prob");
  EXPECT_EQ(SendMessage(label, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(std::string("Probíhá").size()));
  DestroyWindow(label);
}

TEST_F(ControlsTest, ProgressBarClampsToItsRangeAndShows) {
  const HWND bar = CreateWindow(PROGRESS_CLASS, "");
  EXPECT_FALSE(IsWindowVisible(bar));
  EXPECT_EQ(ShowWindow(bar, SW_SHOW), 0);
  EXPECT_TRUE(IsWindowVisible(bar));
  SendMessage(bar, PBM_SETRANGE, 0, MAKELONG(0, 100));
  SendMessage(bar, PBM_SETPOS, 40, 0);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 40);
  EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 250, 0), 40);  // answers the old position
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 100);
  SendMessage(bar, PBM_SETRANGE, 0, MAKELONG(10, 20));
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 20);
  EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, 1, 0), 10);
  EXPECT_NE(ShowWindow(bar, SW_HIDE), 0);
  EXPECT_FALSE(IsWindowVisible(bar));
  DestroyWindow(bar);
}

TEST_F(ControlsTest, UnknownClassAndDestroyedWindow) {
  EXPECT_EQ(CreateWindow("NoSuchClass", ""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  const HWND edit = CreateWindow(WC_EDIT, "x");
  EXPECT_TRUE(IsWindow(edit));
  EXPECT_TRUE(DestroyWindow(edit));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(edit));
}

}  // namespace
