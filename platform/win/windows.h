#pragma once
// Windows, window handles and window procedures, with the names and numbers of the Windows API.
//
// A window handle is a 32-bit number, unique among the windows of all processes of the user (it
// is drawn from a counter in the runtime folder), so that it can be printed on a command line as
// a decimal number and handed to another process. A window belongs to the thread that created it;
// its procedure runs in that thread. Top-level windows (no parent) can be reached from other
// processes (platform/win/messages.h); child windows only from their own process.
//
// The handle table and the controls live in the shared library platform_wincontrols, so that a
// program and a shared library it loads see the same windows and the same thread queues.
//
// Text is UTF-8; WM_SETTEXT takes a pointer to a null-terminated UTF-8 text in lParam; WM_GETTEXT
// takes the buffer size in wParam and the buffer in lParam and answers the bytes copied (without
// the null); lengths and positions of the controls count bytes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using HWND = uint32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_USER = 0x0400;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

using WNDPROC = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)>;

// Creates a window of the class. The classes "EDIT", "STATIC" and "msctls_progress32"
// (platform/win/controls.h) have their own procedures; any other class name needs `proc`.
// Answers 0 when the class is unknown or no handle could be drawn (GetLastError tells why).
// The window starts hidden, not minimised, with `windowName` as its text.
HWND CreateWindow(std::string_view className, std::string_view windowName, HWND parent = 0,
                  WNDPROC proc = {});
// Sends WM_DESTROY to the window's procedure, then removes the window. Only the owning thread
// may destroy a window; 0 otherwise or for an unknown handle.
BOOL DestroyWindow(HWND hwnd);
// Non-zero for a window of this process that has not been destroyed.
BOOL IsWindow(HWND hwnd);

// SW_SHOW, SW_SHOWNORMAL and SW_RESTORE show and un-minimise, SW_MINIMIZE and SW_SHOWMINIMIZED
// show minimised, SW_HIDE hides. Answers whether the window was visible before. The procedure
// receives WM_SHOWWINDOW with wParam the new visibility and lParam the command.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);

// The default procedure: WM_SETTEXT/WM_GETTEXT/WM_GETTEXTLENGTH on the window's own text.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Conveniences over WM_SETTEXT / WM_GETTEXT.
BOOL SetWindowText(HWND hwnd, std::string_view text);
std::string GetWindowText(HWND hwnd);
// The class name given at creation; empty for an unknown handle.
std::string GetClassName(HWND hwnd);
HWND GetParent(HWND hwnd);

// The thread-local last error: an errno value, or ERROR_ALREADY_EXISTS and the few codes below.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
DWORD GetLastError();
void SetLastError(DWORD code);
// The text of a last-error code: errno values get the system's text.
std::string SysErrorText(DWORD code);
