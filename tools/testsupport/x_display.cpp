/*
 * Runs a private Xvfb server and drives it for window-system tests. Start forks Xvfb, reads its
 * display number from a pipe, writes a LeakSanitizer suppression file and opens an Xlib
 * connection, and the destructor undoes all of these. Window look-ups walk the root's direct
 * children for a viewable window with the wanted title, and the waiting methods repeat them every
 * 10 ms until a deadline. Input goes through xdotool child processes whose environment Environment
 * points at this server; Key and Type first wait for the target to hold the focus. The button and
 * pixel readers work on XGetImage captures.
 */
#include "tools/testsupport/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tools/testsupport/child_process.h"

namespace {

using namespace std::chrono_literals;

// display_ is held as void*, and every use casts it back to the Xlib type here.
Display* Dpy(void* display) { return static_cast<Display*>(display); }

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  // Tries each colon-separated PATH entry, or /usr/bin:/bin when PATH is unset, for an executable
  // of that name. With PATH "/a:/b:" it checks /a/Xvfb, /b/Xvfb and then /Xvfb for the empty last
  // entry. After that, start passes rest.size() and the loop ends.
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    std::string candidate = rest.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Prefers _NET_WM_NAME read as UTF8_STRING, at most 1024 32-bit units, and falls back to WM_NAME
// through XFetchName. The result is empty when the window has neither.
std::string WindowTitle(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Looks only at the root's direct children, which are the top-level windows here, skips any that
// are not viewable and stops at the first exact title match. XQueryTree lists the children bottom
// of the stack first. The result is 0 when the query fails or nothing matches.
Window FindViewable(Display* display, const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    // A window destroyed since XQueryTree makes XGetWindowAttributes fail. The error handler
    // installed by Start keeps that from ending the program, and the child is skipped.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (WindowTitle(display, children[i]) == title) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// A window that goes away between the look-up and the use is an ordinary event of these tests,
// not a reason for Xlib to end the test program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::unique_ptr<TXDisplay> TXDisplay::Start(std::string& whyNot) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!OnPath(program)) {
      whyNot = std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
      return nullptr;
    }
  }
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of other programs. The dup2 in the child makes a descriptor 3
  // without that flag, so only Xvfb inherits the write end.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    whyNot = "no pipe";
    return nullptr;
  }
  // Xvfb picks a free display number itself and writes it to descriptor 3 once it accepts
  // clients.
  const pid_t pid = ::fork();
  // The child gets its own process group so the destructor can signal Xvfb and whatever it starts
  // together. Its standard streams go to /dev/null, and it exits with 127 if exec fails.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(pipeFds[1], 3);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // From here x owns the server's pid, so every early return below stops Xvfb through the
  // destructor.
  std::unique_ptr<TXDisplay> x(new TXDisplay);
  x->server_ = pid;
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Reads until a newline ends the number or 20 s pass, polling in 200 ms steps so the deadline is
  // checked. A read of 0 or an error means no writer holds descriptor 3 any more, and the wait
  // ends.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{pipeFds[0], POLLIN, 0};
    if (::poll(&wait, 1, 200) <= 0) continue;
    char buffer[16];
    ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) {
    whyNot = "Xvfb did not come up";
    return nullptr;
  }
  // The text before the newline is the display number: "99\n" gives the name ":99".
  x->name_ = ":" + number.substr(0, number.find('\n'));
  // mkstemp replaces the six X characters with a unique suffix and creates the file. The path is
  // kept so the destructor removes it.
  char suppressions[] = "/tmp/varnex-x-lsan-XXXXXX";
  const int file = ::mkstemp(suppressions);
  if (file < 0) {
    whyNot = "no temporary file";
    return nullptr;
  }
  const char kDbus[] = "leak:libdbus-1.so\n";
  // Written without its terminating zero; a short write counts as failure.
  const bool written = ::write(file, kDbus, sizeof kDbus - 1) == static_cast<ssize_t>(sizeof kDbus - 1);
  ::close(file);
  x->leakSuppressions_ = suppressions;
  if (!written) {
    whyNot = "cannot write " + x->leakSuppressions_;
    return nullptr;
  }
  // Installed before connecting. The handler is process-wide, so it covers every Xlib call of this
  // program.
  XSetErrorHandler(IgnoreXError);
  x->display_ = XOpenDisplay(x->name_.c_str());
  if (!x->display_) {
    whyNot = "cannot connect to Xvfb on " + x->name_;
    return nullptr;
  }
  return x;
}

// The suppression file goes first, then the connection closes while the server still runs. SIGTERM
// then goes to Xvfb's process group and to Xvfb itself, and the child is waited for up to 10 s. A
// failed Start leaves some members empty or unset, and the checks skip those.
TXDisplay::~TXDisplay() {
  if (!leakSuppressions_.empty()) ::unlink(leakSuppressions_.c_str());
  if (display_) XCloseDisplay(Dpy(display_));
  if (server_ > 0) {
    ::kill(-server_, SIGTERM);
    ::kill(server_, SIGTERM);
    WaitChild(server_, 10s);
  }
}

std::vector<std::string> TXDisplay::Environment(std::vector<std::string> env) const {
  // rfind at position 0 tests for a prefix only, so DISPLAY=:0 is removed but XDISPLAY=1 is kept.
  // WAYLAND_DISPLAY is dropped and not replaced.
  std::erase_if(env, [](const std::string& entry) {
    return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
           entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("LSAN_OPTIONS=", 0) == 0;
  });
  env.push_back("DISPLAY=" + name_);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("LSAN_OPTIONS=suppressions=" + leakSuppressions_);
  return env;
}

TXDisplay::TWindow TXDisplay::WaitForWindow(const std::string& title, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so a zero limit still looks once; polled every 10 ms.
    if (Window found = FindViewable(Dpy(display_), title)) return found;
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(10ms);
  }
}

bool TXDisplay::HasWindow(const std::string& title) { return FindViewable(Dpy(display_), title) != 0; }

bool TXDisplay::WaitWindowGone(const std::string& title, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // True at once when no such window is there. False only when one is still present past the
  // deadline.
  while (HasWindow(title)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The origin comes from translating the window's (0, 0) into root coordinates and the size from
// its attributes. A failed attributes call leaves the zeroed width and height.
TXRect TXDisplay::Geometry(TWindow window) {
  Display* display = Dpy(display_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

void TXDisplay::Focus(TWindow window) {
  Display* display = Dpy(display_);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    // Repeated until the server reports the focus there, because a request for a window not yet
    // viewable fails with an X error that is ignored here. XSync makes the server handle the
    // request before the query. Throws after 5 s.
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == window) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the window does not take the focus");
    std::this_thread::sleep_for(10ms);
  }
}

void TXDisplay::RunXdotool(const std::vector<std::string>& args) {
  TChildProgram program;
  program.args = {"xdotool"};
  program.args.insert(program.args.end(), args.begin(), args.end());
  program.searchPath = true;
  // The child's environment names this server, so xdotool acts on it. A failed spawn or any
  // WaitChild result but 0 throws, naming the first argument.
  program.env = Environment(CurrentEnvironment());
  const pid_t pid = SpawnChild(program);
  if (pid < 0 || WaitChild(pid, 20s) != 0) throw std::runtime_error("xdotool " + args.front() + " failed");
}

TXDisplay::TWindow TXDisplay::FocusedWindow() {
  Display* display = Dpy(display_);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Window root = DefaultRootWindow(display);
  // None and PointerRoot are focus modes, not windows, and focus on the root belongs to no
  // top-level window, so all three answer 0.
  if (focus == None || focus == PointerRoot || focus == root) return 0;
  // The focus may rest on a child window: its top-level is the ancestor just below the root.
  for (;;) {
    Window rootOfTree = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // A failed query, such as one for a window destroyed meanwhile, answers 0. Each pass moves one
    // level up until the parent is the root; a parent of 0 also ends the walk.
    if (!XQueryTree(display, focus, &rootOfTree, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return focus;
    focus = parent;
  }
}

void TXDisplay::ExpectFocusIn(TWindow window) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls every 10 ms. After 5 s the error names the window holding the focus then, or 0 when none
  // does.
  while (FocusedWindow() != window) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the window does not hold the keyboard focus: keys would go to window " +
                               std::to_string(FocusedWindow()));
    std::this_thread::sleep_for(10ms);
  }
}

void TXDisplay::Key(TWindow window, const std::vector<std::string>& keys) {
  ExpectFocusIn(window);
  std::vector<std::string> args = {"key", "--clearmodifiers"};
  args.insert(args.end(), keys.begin(), keys.end());
  RunXdotool(args);
}

void TXDisplay::Type(TWindow window, const std::string& text) {
  ExpectFocusIn(window);
  // --delay 20 spaces the keystrokes 20 ms apart.
  RunXdotool({"type", "--clearmodifiers", "--delay", "20", text});
}

void TXDisplay::Click(int x, int y) {
  // --sync makes xdotool wait until the pointer has arrived before clicking, so button 1 is
  // pressed and released at (x, y).
  RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

void TXDisplay::MovePointer(int x, int y) {
  RunXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

void TXDisplay::RequestClose(TWindow window) {
  Display* display = Dpy(display_);
  XEvent event{};
  // The message has the form a window manager uses: a 32-bit WM_PROTOCOLS client message whose
  // first value is the WM_DELETE_WINDOW atom. With no event mask it goes to the client that
  // created the window. XSync makes the server take it before returning.
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

std::vector<TXRect> TXDisplay::BottomButtons(TWindow window) {
  Display* display = Dpy(display_);
  const TXRect where = Geometry(window);
  std::vector<TXRect> buttons;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(where.Width),
                            static_cast<unsigned>(where.Height), AllPlanes, ZPixmap);
  if (!image) return buttons;
  // The background is the pixel one column in from the left of the bottom row.
  const unsigned long background = XGetPixel(image, 1, where.Height - 1);
  // Sums the absolute differences of the three low bytes of the two pixel values. For example,
  // background 0x808080 against 0x909090 gives 3 × 16 = 48, which is not above 60, so that pixel
  // counts as background.
  auto differs = [&](int x, int y) {
    const unsigned long p = XGetPixel(image, x, y);
    int distance = 0;
    for (int shift : {0, 8, 16})
      distance += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((background >> shift) & 0xFF));
    return distance > 60;
  };
  auto rowMarked = [&](int y) {
    for (int x = 0; x < where.Width; ++x)
      if (differs(x, y)) return true;
    return false;
  };
  // Scanning up from the bottom, the first row with any differing pixel is the band's lowest line.
  // The band then extends upward while the rows above also have one. bottom ends at -1 for a
  // uniform window, and no buttons are reported.
  int bottom = where.Height - 1;
  while (bottom >= 0 && !rowMarked(bottom)) --bottom;
  int top = bottom;
  while (top > 0 && rowMarked(top - 1)) --top;
  auto columnMarked = [&](int x) {
    for (int y = top; y <= bottom; ++y)
      if (differs(x, y)) return true;
    return false;
  };
  if (bottom >= 0) {
    // Each run of adjacent columns with a differing pixel inside the band becomes one rectangle,
    // shifted by the window's origin. A run over x = 10..49 with the band on rows 300..329 gives
    // width 40 and height 30.
    for (int x = 0; x < where.Width;) {
      if (!columnMarked(x)) {
        ++x;
        continue;
      }
      int end = x;
      while (end + 1 < where.Width && columnMarked(end + 1)) ++end;
      buttons.push_back({where.X + x, where.Y + top, end - x + 1, bottom - top + 1});
      x = end + 1;
    }
  }
  XDestroyImage(image);
  return buttons;
}

std::vector<TXRect> TXDisplay::WaitForBottomButtons(TWindow window, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<TXRect> last;
  for (;;) {
    std::vector<TXRect> now = BottomButtons(window);
    auto same = [&] {
      // Both captures must hold count rectangles at equal places, so the first pass, with last
      // empty, returns only when count is 0. After the deadline the latest capture is returned
      // whatever it holds.
      if (now.size() != count || last.size() != count) return false;
      for (size_t i = 0; i < count; ++i)
        if (now[i].X != last[i].X || now[i].Y != last[i].Y || now[i].Width != last[i].Width ||
            now[i].Height != last[i].Height)
          return false;
      return true;
    };
    if (same() || std::chrono::steady_clock::now() > deadline) return now;
    last = std::move(now);
    std::this_thread::sleep_for(20ms);
  }
}

std::string TXDisplay::Pixels(const TXRect& area) {
  Display* display = Dpy(display_);
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.X, area.Y, static_cast<unsigned>(area.Width),
                            static_cast<unsigned>(area.Height), AllPlanes, ZPixmap);
  if (!image) return {};
  std::string pixels;
  for (int y = 0; y < area.Height; ++y)
    for (int x = 0; x < area.Width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Three bytes per pixel, from bits 16, 8 and 0, rows top to bottom, so a 2 × 1 area gives 6
      // bytes. The string is empty when the image could not be read.
      pixels.append({static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)});
    }
  XDestroyImage(image);
  return pixels;
}

std::string TXDisplay::SettledPixels(const TXRect& area) {
  std::string last, now = Pixels(area);
  // Takes up to 100 further captures 20 ms apart, about 2 s. It stops once a capture equals the
  // one before, and returns the latest either way.
  for (int i = 0; i < 100 && now != last; ++i) {
    std::this_thread::sleep_for(20ms);
    last = std::move(now);
    now = Pixels(area);
  }
  return now;
}

bool TXDisplay::Screenshot(TWindow window, const std::string& pngPath) {
  TChildProgram program;
  // The import program writes the window's pixels to pngPath, with the environment naming this
  // server. True only when the program started and WaitChild reports 0.
  program.args = {"import", "-window", std::to_string(window), pngPath};
  program.searchPath = true;
  program.env = Environment(CurrentEnvironment());
  const pid_t pid = SpawnChild(program);
  return pid > 0 && WaitChild(pid, 20s) == 0;
}
