#pragma once
// Writing into the installer's windows, which the library knows only by their handles (0 stands
// for a missing window). Every routine keeps the calling thread's queue moving afterwards, so
// that the installer's windows repaint while the library works.

#include <string>
#include <string_view>

#include "platform/base/format.h"
#include "platform/win/windows.h"

// Takes every waiting message of the calling thread: WM_QUIT is dropped, every other message is
// translated and dispatched.
void ProcessPendingMessages();
// WM_SETTEXT, then ProcessPendingMessages.
void SetCtrlText(HWND window, std::string_view text);
// Appends the text as the new last line of a multi-line edit (lines separated by CR LF): into an
// empty last line as "text CR LF", after a last line with characters as "CR LF text". Window 0:
// nothing at all, not even message processing.
void AddMemoLine(HWND window, std::string_view text);
template <typename... Args>
void AddMemoLineFmt(HWND window, std::string_view format, const Args&... args);
void AddMemoLineFmtList(HWND window, std::string_view format, std::span<const FormatArg> args);
// Shows the bar, sets its range 0..100 and the position; then ProcessPendingMessages.
void SetProgressBarPos(HWND window, int position);
// SW_SHOW or SW_HIDE; then ProcessPendingMessages.
void ShowCtrl(HWND window, bool show);
// The UTF-16 text up to its null, as UTF-8; a null pointer gives the empty text.
std::string PWideCharToString(const char16_t* text);

template <typename... Args>
void AddMemoLineFmt(HWND window, std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  AddMemoLineFmtList(window, format, list);
}
