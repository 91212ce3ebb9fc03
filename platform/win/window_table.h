#pragma once
// The process's table of windows, shared by the window functions, the message queues and the
// controls (all in platform_wincontrols). Internal to that library.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/windows.h"

struct WindowRecord {
  HWND handle = 0;
  std::string className;
  HWND parent = 0;
  WNDPROC proc;
  pid_t ownerThread = 0;          // the thread whose queue the window's messages go to
  std::string queueSocketPath;    // that queue's socket, for messages from other threads

  // Guarded by the table's lock.
  std::string text;
  uint64_t textGeneration = 0;  // changes with every change of text, whoever makes it
  bool visible = false;
  bool iconic = false;
};

// Finds a live window of this process; null when none.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND hwnd);
// Runs the window's procedure (or DefWindowProc without one) in the calling thread.
LRESULT CallWindowRecord(const std::shared_ptr<WindowRecord>& record, UINT msg, WPARAM wParam, LPARAM lParam);
// Serialises access to the mutable fields of every record.
std::mutex& WindowTableLock();

// The thread id of the calling thread.
pid_t CurrentThreadId();

// From the message queue: makes the calling thread's queue listen and answers its socket path;
// publishes a top-level window for other processes (a link in the runtime folder) and removes it.
// These raise EOSError when the runtime folder cannot be used.
std::string EnsureQueueListening();
void PublishWindow(HWND hwnd, const std::string& queueSocketPath);
void UnpublishWindow(HWND hwnd);
// Draws a fresh handle from the user's counter; raises EOSError.
HWND DrawWindowHandle();
// The procedure of a built-in control class; empty for other names.
WNDPROC ControlProcedure(std::string_view className);
