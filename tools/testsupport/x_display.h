#pragma once
// A private X server for the tests that go through the window system: Xvfb on a display number
// it finds free itself, real input sent through the XTEST extension (xdotool as a child process),
// top-level windows found by their title, close requests sent as a window manager sends them
// (WM_DELETE_WINDOW), and screenshots of a window. There is no window manager: a program gets
// the keyboard focus as it asks for it, and Focus() gives it as a window manager would. Keys go
// where the focus is, as a keyboard's do: nothing moves the focus before a key is pressed.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct TXRect {
  int X = 0, Y = 0, Width = 0, Height = 0;  // screen coordinates
  int CentreX() const { return X + Width / 2; }
  int CentreY() const { return Y + Height / 2; }
};

class TXDisplay {
 public:
  using TWindow = unsigned long;

  // Starts Xvfb and connects to it. Null, with the reason in whyNot, when Xvfb or xdotool is not
  // installed or the server did not come up within 20 s.
  static std::unique_ptr<TXDisplay> Start(std::string& whyNot);
  ~TXDisplay();
  TXDisplay(const TXDisplay&) = delete;
  TXDisplay& operator=(const TXDisplay&) = delete;

  // ":<number>".
  const std::string& Name() const { return name_; }
  // `env` with DISPLAY naming this server and QT_QPA_PLATFORM=xcb in place of what it had, and
  // LeakSanitizer told to pass over libdbus: on the xcb platform Qt reaches the session bus
  // through it, whose allocations it keeps until the process ends.
  std::vector<std::string> Environment(std::vector<std::string> env) const;

  // The viewable top-level window titled exactly `title` (UTF-8), waited for up to `limit`;
  // 0 when none appeared.
  TWindow WaitForWindow(const std::string& title, std::chrono::milliseconds limit);
  // Whether a viewable top-level window has that title now.
  bool HasWindow(const std::string& title);
  // Waits up to `limit` until no viewable window has that title; false when one still has.
  bool WaitWindowGone(const std::string& title, std::chrono::milliseconds limit);

  TXRect Geometry(TWindow window);
  // Gives the window the keyboard focus and waits until the server reports it there.
  void Focus(TWindow window);
  // The top-level window that holds the keyboard focus now; 0 when none does.
  TWindow FocusedWindow();
  // Key presses through XTEST, delivered where the keyboard focus is: xdotool's key names, one
  // or more ("Return", "space", "Escape", "Tab", "shift+Tab"). The window must hold the focus
  // (it took it as it appeared, or Focus() gave it), waited for up to 5 s; otherwise the keys
  // would reach another window, and an error is raised without pressing them.
  void Key(TWindow window, const std::vector<std::string>& keys);
  // Text typed through XTEST into the focused control, the window holding the focus as for Key.
  void Type(TWindow window, const std::string& text);
  // A left click at a point of the screen: the pointer moves there, presses and releases.
  void Click(int x, int y);
  // The pointer moves to a point of the screen, pressing nothing: a button under it is drawn
  // as hovered, which a test that reads the buttons from the pixels may not want.
  void MovePointer(int x, int y);
  // The window's close request (the title bar's close box of a window manager).
  void RequestClose(TWindow window);

  // The push buttons of the window's last row, left to right: the dialogs of this system end
  // with their row of buttons, and the columns the row's buttons cover are set apart from the
  // window's background by their frames.
  std::vector<TXRect> BottomButtons(TWindow window);
  // BottomButtons once the window shows `count` of them the same way twice in a row (a window
  // just mapped is painted a moment later), waited for up to `limit`; what it shows then.
  std::vector<TXRect> WaitForBottomButtons(TWindow window, size_t count, std::chrono::milliseconds limit);
  // The pixels of a rectangle of the screen as they are now (raw, for comparing captures).
  std::string Pixels(const TXRect& area);
  // Pixels once two captures 20 ms apart agree (a repaint follows a change within a frame or
  // two), waited for up to 2 s; the last capture then.
  std::string SettledPixels(const TXRect& area);
  // The window's pixels as a PNG file; false when they could not be read or written.
  bool Screenshot(TWindow window, const std::string& pngPath);

 private:
  TXDisplay() = default;
  void RunXdotool(const std::vector<std::string>& args);
  void ExpectFocusIn(TWindow window);

  pid_t server_ = -1;
  std::string name_, leakSuppressions_;
  void* display_ = nullptr;  // the Xlib connection (Display*)
};
