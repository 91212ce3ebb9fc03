/*
 * Pushes text, visibility and progress into installer controls through window messages, then
 * drains the calling thread's message queue so the windows keep repainting. A zero handle skips
 * the send in SetCtrlText, ShowCtrl and SetProgressBarPos, but they still drain the queue;
 * AddMemoLine returns at once on it.
 */
#include "setup/setup_ctrls.h"

#include "platform/base/text_encoding.h"
#include "platform/win/controls.h"
#include "platform/win/messages.h"

void ProcessPendingMessages() {
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    // WM_QUIT is removed and not reposted, so a quit request queued before any of these calls is
    // lost.
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

void SetCtrlText(HWND window, std::string_view text) {
  // WM_SETTEXT needs a null-terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (window != 0) SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()));
  ProcessPendingMessages();
}

namespace {
void ReplaceAt(HWND window, LRESULT position, const std::string& text) {
  // Equal start and end make an empty selection, so EM_REPLACESEL inserts at position without
  // removing text.
  SendMessage(window, EM_SETSEL, static_cast<WPARAM>(position), position);
  SendMessage(window, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
}  // namespace

void AddMemoLine(HWND window, std::string_view text) {
  if (window == 0) return;
  const auto lineIndex = [&](LRESULT line) { return SendMessage(window, EM_LINEINDEX, static_cast<WPARAM>(line), 0); };
  const auto lineLength = [&](LRESULT position) {
    return SendMessage(window, EM_LINELENGTH, static_cast<WPARAM>(position), 0);
  };
  const LRESULT count = SendMessage(window, EM_GETLINECOUNT, 0, 0);
  const LRESULT lastLength = lineLength(lineIndex(count - 1));
  // EM_LINELENGTH takes a character index, hence lineIndex first. An empty last line (empty edit,
  // or text ending in CR LF) is filled in place. Otherwise k is one past the last line, where
  // EM_LINEINDEX gives -1 and the else branch appends after the last line. Example: "first" is 1
  // line of length 5, so k = 1, start = -1, previous = 0, and "\r\nnew" goes in at 5.
  const LRESULT k = lastLength == 0 ? count - 1 : count;
  if (k >= 0) {
    const LRESULT start = lineIndex(k);
    if (start >= 0) {
      ReplaceAt(window, start, std::string(text) + "\r\n");
    } else {
      const LRESULT previous = lineIndex(k - 1);
      if (previous < 0) return;
      const LRESULT length = lineLength(previous);
      if (length == 0) return;
      ReplaceAt(window, previous + length, "\r\n" + std::string(text));
    }
  }
  ProcessPendingMessages();
}

void AddMemoLineFmtList(HWND window, std::string_view format, std::span<const FormatArg> args) {
  AddMemoLine(window, FormatList(format, args));
  // Unlike AddMemoLine, this drains the queue even for a zero handle.
  ProcessPendingMessages();
}

void SetProgressBarPos(HWND window, int position) {
  if (window != 0) {
    ShowCtrl(window, true);
    SendMessage(window, PBM_SETRANGE, 0, static_cast<LPARAM>(MAKELONG(0, 100)));
    SendMessage(window, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  ProcessPendingMessages();
}

void ShowCtrl(HWND window, bool show) {
  if (window != 0) ShowWindow(window, show ? SW_SHOW : SW_HIDE);
  ProcessPendingMessages();
}

std::string PWideCharToString(const char16_t* text) {
  if (!text) return {};
  return Utf16ToUtf8(std::u16string_view(text));
}
