#pragma once
// The message queue of a thread and messages between windows, within a process and between the
// processes of one user.
//
// Every thread has a queue, created on first use. Posted messages wait in it until PeekMessage or
// GetMessage takes them; sent messages run the receiver's procedure in the receiver's thread and
// hand its answer back to the sender. A message for a window of another thread or process travels
// over a Unix-domain socket in the user's runtime folder (platform/win/runtime_dir.h); the
// receiving thread handles it when it next looks at its queue (PeekMessage, GetMessage, or while
// it waits in a SendMessage of its own). Only the numbers travel: a pointer in wParam or lParam
// means nothing in another process. Peers of another user are refused.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/win/windows.h"

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// Puts the message into the queue of the window's thread (hwnd 0: the calling thread's queue).
// Answers 0 for an unknown or unreachable window (GetLastError tells why). A post to a window
// that another, still running, thread or process has just destroyed may be accepted and then
// dropped there, as the sender's connection to that queue outlives the window.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code as wParam to the calling thread's queue. GetMessage and
// PeekMessage hand it out once the messages posted before it are gone.
void PostQuitMessage(int exitCode);

// Takes (PM_REMOVE) or looks at (PM_NOREMOVE) the first queued message for the window (0: any)
// whose number lies in [filterMin, filterMax] (both 0: any). Messages sent to this thread from
// elsewhere are run before it looks. Answers 0 when there is none.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// Waits for a message and takes it; answers 0 for WM_QUIT, 1 otherwise.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// Nothing to translate here (no keyboard messages); answers 0.
BOOL TranslateMessage(const MSG* msg);
// Runs the procedure of the message's window; 0 for thread messages and unknown windows.
LRESULT DispatchMessage(const MSG* msg);

// Runs the procedure of the window and answers its result. For a window of another thread or
// process the call waits for the answer, running messages sent to this thread meanwhile; it
// answers 0 when the window is unknown, its process has gone, or no answer came within the send
// time-out (VARNEX_SEND_TIMEOUT_MS, default 30000).
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
// As SendMessage with an explicit time-out; answers non-zero and stores the answer in *result
// when one came, 0 otherwise (GetLastError: ERROR_TIMEOUT, ERROR_INVALID_WINDOW_HANDLE, ...).
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, uintptr_t* result);

// The number of a registered message: the same for the same name (compared without regard to
// ASCII letter case) in every process of the user, from 0xC000 to 0xFFFF. Answers 0 for an empty
// name, when the table is full or cannot be read.
UINT RegisterWindowMessage(std::string_view name);
// Clipboard formats share the table of registered messages, as on Windows.
UINT RegisterClipboardFormat(std::string_view name);

constexpr DWORD BSF_IGNORECURRENTTASK = 0x00000002;
constexpr DWORD BSF_POSTMESSAGE = 0x00000010;
constexpr DWORD BSM_ALLCOMPONENTS = 0x00000000;
constexpr DWORD BSM_APPLICATIONS = 0x00000008;
// Delivers the message to every top-level window of the user's processes (with
// BSF_IGNORECURRENTTASK: of every other process), posted with BSF_POSTMESSAGE, else sent with the
// send time-out. Windows of processes that have gone are cleaned up on the way. Answers a
// positive value when the broadcast ran, -1 when the runtime folder cannot be read; *recipients
// is set to BSM_APPLICATIONS.
long BroadcastSystemMessage(DWORD flags, DWORD* recipients, UINT msg, WPARAM wParam, LPARAM lParam);

// For an event loop that waits itself (the application object, a Qt loop): a descriptor that
// turns readable when a message for the calling thread arrives from another thread or process,
// and whether messages wait already (posted by the thread itself), in which case no waiting is
// due. The descriptor belongs to the queue; do not close it.
int MessageQueueWaitDescriptor();
bool MessageQueueHasPending();
// Blocks until the calling thread's queue has a message or the deadline passes (none: no limit).
// Answers whether a message waits.
bool WaitMessageUntil(std::optional<std::chrono::steady_clock::time_point> deadline);
