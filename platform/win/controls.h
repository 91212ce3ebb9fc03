#pragma once
// The in-process controls that a host program creates and a library writes into by messages:
// a multi-line edit, a static text and a progress bar, with the Windows message numbers.
//
// Edit: lines are separated by CR LF; a text of n CR LF pairs has n + 1 lines ("" has 1 line,
// "abc\r\n" has 2). Positions count bytes of the UTF-8 text.

#include "platform/win/windows.h"

inline constexpr const char* WC_EDIT = "EDIT";
inline constexpr const char* WC_STATIC = "STATIC";
inline constexpr const char* PROGRESS_CLASS = "msctls_progress32";

// Edit messages.
constexpr UINT EM_GETSEL = 0x00B0;        // answers start in the low word, end in the high word;
                                          // *(DWORD*)wParam and *(DWORD*)lParam when given
constexpr UINT EM_SETSEL = 0x00B1;        // wParam start, lParam end; -1 start removes the selection,
                                          // -1 end selects to the end
constexpr UINT EM_GETLINECOUNT = 0x00BA;  // the number of lines
constexpr UINT EM_LINEINDEX = 0x00BB;     // wParam line (-1: the caret's line); -1 past the last line
constexpr UINT EM_LINELENGTH = 0x00C1;    // wParam a character position; the length of its line
constexpr UINT EM_REPLACESEL = 0x00C2;    // lParam the UTF-8 text that replaces the selection

// Progress-bar messages.
constexpr UINT PBM_SETRANGE = WM_USER + 1;  // lParam: low word minimum, high word maximum;
                                            // answers the old range the same way
constexpr UINT PBM_SETPOS = WM_USER + 2;    // wParam the position, clamped; answers the old one
constexpr UINT PBM_GETRANGE = WM_USER + 7;  // wParam non-zero: answers the minimum, else the maximum
constexpr UINT PBM_GETPOS = WM_USER + 8;

inline constexpr DWORD MAKELONG(uint16_t low, uint16_t high) {
  return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}
inline constexpr uint16_t LOWORD(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
inline constexpr uint16_t HIWORD(uintptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }
