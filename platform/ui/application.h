#pragma once
// The application object, non-visual part: title, hidden application window with its hooks, main
// window, minimise/restore/bring-to-front, termination, exception handling, default font, and the
// message loop with timers and descriptor watches.
//
// The loop can be driven two ways: Run() waits itself (poll on the watched descriptors and the
// thread queue's descriptor, bounded by the next timer), or another event loop (Qt) waits on
// PollDescriptors() and NextTimerDeadline() and calls DispatchReady() when one of them fires.
// The visible side (forms, dialogs) attaches through the callbacks below.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/messages.h"

// A window message as the hooks and message handlers of the application see it.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// Answers true when it has handled the message (its Result is then the window's answer).
using TWindowHook = std::function<bool(TMessage& message)>;

struct TFontSpec {
  std::string Name = "Tahoma";
  int32_t Size = 8;
};

// A descriptor watch: which events to wait for (POLLIN, POLLOUT) and what runs when they occur.
using TWatchCallback = std::function<void(int fd, short revents)>;
using TTimerCallback = std::function<void()>;

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates the hidden application window (a top-level window, so it receives broadcasts).
  // Called once by the program block; Handle() creates it on demand as well.
  void Initialize();
  HWND Handle();
  // Sets the window handle the object reports (0 detaches it, as a library does at unload).
  void SetHandle(HWND handle);

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title);
  std::function<void(const std::string&)> OnTitleChanged;

  // The main form's window; 0 while there is none. Set by the forms layer.
  HWND MainWindow() const { return mainWindow_; }
  void SetMainWindow(HWND window) { mainWindow_ = window; }
  bool MainFormOnTaskBar = false;
  bool ShowMainForm = true;

  TFontSpec DefaultFont;

  // Hooks on the application window, called newest first for every message it receives; the
  // first that answers true ends the processing. UnhookMainWindow takes the id HookMainWindow gave.
  int HookMainWindow(TWindowHook hook);
  void UnhookMainWindow(int hookId);

  // Minimise sets the application window iconic; Restore un-minimises it; both then call the
  // visible side. BringToFront calls the visible side (and counts the requests).
  void Minimize();
  void Restore();
  void BringToFront();
  std::function<void()> OnMinimize;
  std::function<void()> OnRestore;
  std::function<void()> OnBringToFront;
  int BringToFrontCount() const { return bringToFrontCount_; }

  // Ends the loop: sets Terminated and posts WM_QUIT to the calling thread's queue.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Shows an exception: OnException when set, otherwise the message goes to stderr. Never
  // throws. `sender` is informative only.
  void HandleException(const void* sender, const std::exception& error);
  void HandleException(const void* sender, std::exception_ptr error);
  std::function<void(const void* sender, const std::exception& error)> OnException;

  // Handles every waiting message and every due timer and watch, without waiting. WM_QUIT ends
  // the loop (Terminated). Exceptions of handlers go to HandleException.
  void ProcessMessages();
  // Runs the loop until Terminate() or WM_QUIT.
  void Run();

  // Timers fire repeatedly every interval (at least 1 ms) until removed; removing one from its
  // own callback is allowed.
  int AddTimer(int intervalMs, TTimerCallback callback);
  void RemoveTimer(int timerId);
  int AddWatch(int fd, short events, TWatchCallback callback);

  // For a foreign event loop: what to wait on (the thread queue's descriptor first, POLLIN, then
  // the watches), the next timer's deadline, whether work is ready without waiting, and the call
  // that does the ready work (as ProcessMessages).
  struct PollEntry {
    int fd;
    short events;
  };
  std::vector<PollEntry> PollDescriptors() const;
  std::optional<std::chrono::steady_clock::time_point> NextTimerDeadline() const;
  bool HasReadyWork() const;
  void DispatchReady() { ProcessMessages(); }

  // The exit code the program ends with; the loop leaves it as the program set it.
  int ExitCode = 0;

 private:
  struct Timer {
    int intervalMs;
    std::chrono::steady_clock::time_point due;
    TTimerCallback callback;
  };
  struct Watch {
    int fd;
    short events;
    TWatchCallback callback;
  };

  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void RunDueTimers();
  void RunReadyWatches(int timeoutMs);
  void DrainQueue();

  std::string title_;
  HWND handle_ = 0;
  bool handleCreated_ = false;
  HWND mainWindow_ = 0;
  std::map<int, TWindowHook> hooks_;
  int nextHookId_ = 1;
  std::map<int, Timer> timers_;
  int nextTimerId_ = 1;
  std::map<int, Watch> watches_;
  int nextWatchId_ = 1;
  bool terminated_ = false;
  int bringToFrontCount_ = 0;
};

// The process's application object (of this program or library), created on first use and never
// destroyed at exit (destructors that run then may still use it).
TApplication* Application();
// Frees the application object when there is one; the next Application() creates a new one. A
// library frees its own copy when it is unloaded, so that no load and unload leaves it behind.
// REQUIRES: nothing uses the object any more.
void FreeApplication();
