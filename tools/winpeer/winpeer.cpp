// The second process of the desktop-layer tests. Modes:
//   serve <report>                 a top-level window; writes "hwnd=<n>" to <report>, then serves
//   register <out> <name>...       writes "<name>=<number>" lines for the registered names
//   instance <mutex> <msg> <report> [minimized]   a program with the single-instance guard
//   mutex-hold <name> <report>     opens the mutex as owner, writes "exists=<0|1>", then sleeps
//   plain-echo <socket>            answers every 32-byte packet of a stream socket with itself
//   plain-sink <socket> <count>    reads <count> 32-byte packets, then answers one byte
// The messages of "serve" are listed in tools/winpeer/peer_messages.h.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common/app_instances.h"
#include "platform/ui/application.h"
#include "platform/win/messages.h"
#include "platform/win/mutex.h"
#include "tools/winpeer/peer_messages.h"

namespace {

// Runs one of several helper roles, chosen by main from argv[1]; each role reports to a file that
// another process reads. Append adds one line per event, while WriteWhole publishes a whole report
// at once. Serve creates a window whose callback answers arithmetic, nested sends, counted posts
// and a registered broadcast, then pumps messages until a quit message and returns that message's
// wParam. Instance drives the application object with the single-instance guard and hooks the main
// window so that kPeerQuit ends its run. PlainServer binds a Unix stream socket, accepts one
// client, and either echoes 32-byte packets or reads a fixed count of them and answers one byte.
void Append(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// Writes the whole content at once (to a temporary name, then renamed), so readers never see
// half of it.
void WriteWhole(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".part";
  {
    // The inner scope ends before the rename, so the stream is closed and its buffer flushed
    // first; otherwise the renamed file could still be short.
    std::ofstream out(temporary, std::ios::trunc);
    out << content;
  }
  std::rename(temporary.c_str(), path.c_str());
}

// Returns 2 when the window cannot be created; otherwise returns the code passed with kPeerQuit.
int Serve(const std::string& report) {
  // A failed registration gives 0, which is why the default branch tests for 0 before comparing.
  const UINT broadcast = RegisterWindowMessage(kPeerBroadcastName);
  // The window callback captures this counter by reference; it stays valid because the message
  // loop runs inside Serve.
  int postsSeen = 0;
  const HWND window = CreateWindow("WinPeer", "peer", 0, [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    switch (msg) {
      case kPeerCompute:
        // For example, wParam 5 and lParam 3 answer 13.
        return static_cast<LRESULT>(wParam * 2) + lParam;
      case kPeerEchoBack: {
        // The reply is sent synchronously to the caller's window, given in wParam, while this
        // window is still handling the caller's message; the reply's result is recorded.
        const LRESULT answer = SendMessage(static_cast<HWND>(wParam), kPeerReply, static_cast<WPARAM>(lParam), 0);
        Append(report, "echoed " + std::to_string(answer));
        return 0;
      }
      case kPeerNestedSend:
        // The reply's result plus one: a reply of 10 answers 11.
        return SendMessage(static_cast<HWND>(wParam), kPeerReply, static_cast<WPARAM>(lParam), 0) + 1;
      case kPeerQuit:
        // The queued quit message makes GetMessage return 0, and its wParam becomes Serve's exit
        // code.
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
      case kPeerCountPost:
        ++postsSeen;
        // lParam is the target count. With lParam 3, the third post sends back 3 and resets the
        // counter, so each later batch of three answers once. An lParam of 0 is never matched,
        // because the counter is already 1 when first compared.
        if (postsSeen == lParam) {
          PostMessage(static_cast<HWND>(wParam), kPeerReply, static_cast<WPARAM>(postsSeen), 0);
          postsSeen = 0;
        }
        return 0;
      default:
        if (broadcast != 0 && msg == broadcast) {
          Append(report, "broadcast " + std::to_string(wParam));
          return 0;
        }
        return DefWindowProc(hwnd, msg, wParam, lParam);
    }
  });
  if (window == 0) return 2;
  // The report is written only after the window exists, so a reader that sees the handle can send
  // to it at once.
  WriteWhole(report, "hwnd=" + std::to_string(window) + "\n");
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  DestroyWindow(window);
  // wParam of the quit message that ended the loop.
  return static_cast<int>(msg.wParam);
}

// argv[2] is the output file and names start at argv[3]; with no names, an empty file is written.
int Register(int argc, char** argv) {
  std::string content;
  for (int i = 3; i < argc; ++i) content += std::string(argv[i]) + "=" + std::to_string(RegisterWindowMessage(argv[i])) + "\n";
  WriteWhole(argv[2], content);
  return 0;
}

// Returns 0 for the first instance and 3 for a later one; both run the message loop.
int Instance(const std::string& mutexName, const std::string& messageName, const std::string& report, bool minimized) {
  TApplication* application = Application();
  application->Initialize();
  // A main form's window, minimised with the application when asked.
  const HWND mainWindow = CreateWindow("TFormMain", "main", 0, [](HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProc(h, m, w, l);
  });
  application->SetMainWindow(mainWindow);
  if (minimized) {
    ShowWindow(mainWindow, SW_MINIMIZE);
    application->Minimize();
  }
  // These handlers capture locals by reference; that holds because Run returns before this
  // function does.
  application->OnRestore = [&] { Append(report, std::string("restored main-iconic=") + (IsIconic(mainWindow) ? "1" : "0")); };
  application->OnBringToFront = [&] { Append(report, "front"); };
  application->HookMainWindow([&](TMessage& message) {
    // Only kPeerQuit is claimed as handled; every other message passes on.
    if (message.Msg != kPeerQuit) return false;
    application->Terminate();
    return true;
  });
  const bool first = CreateOneAppInstance(mutexName, messageName);
  // The first instance reports the application's handle so that the test can message it.
  Append(report, first ? "first hwnd=" + std::to_string(application->Handle()) : "second");
  application->Run();
  Append(report, "ended");
  FreeOneAppInstance();
  DestroyWindow(mainWindow);
  return first ? 0 : 3;
}

// Creates the mutex as owner and reads GetLastError at once, before any other call can change it;
// the process then sleeps until killed, so the mutex stays held.
int MutexHold(const std::string& name, const std::string& report) {
  const HANDLE mutex = CreateMutex(nullptr, 1, name);
  const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  WriteWhole(report, std::string("exists=") + (exists ? "1" : "0") + " handle=" + std::to_string(mutex) + "\n");
  for (;;) pause();
}

// A sinkCount of 0 selects echo mode. Returns 2 when bind or listen fails. The zeroed address
// keeps a terminator because at most size minus one bytes are copied.
int PlainServer(const std::string& path, long sinkCount) {
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) return 2;
  // Only one client is accepted.
  const int fd = accept(listener, nullptr, nullptr);
  char packet[32];
  auto readPacket = [&] {
    size_t got = 0;
    // A stream read may return fewer bytes than asked, so reading loops until 32 bytes arrive; end
    // of stream or an error returns false and drops a partial packet.
    while (got < sizeof packet) {
      const ssize_t n = read(fd, packet + got, sizeof packet - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  };
  if (sinkCount > 0) {
    for (long i = 0; i < sinkCount; ++i)
      if (!readPacket()) return 0;
    const char ack = 1;
    return write(fd, &ack, 1) == 1 ? 0 : 2;
  }
  // Echoes until end of stream or a short write.
  while (readPacket())
    if (write(fd, packet, sizeof packet) != static_cast<ssize_t>(sizeof packet)) break;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "serve" && argc == 3) return Serve(argv[2]);
  if (mode == "register" && argc >= 3) return Register(argc, argv);
  if (mode == "instance" && argc >= 5) return Instance(argv[2], argv[3], argv[4], argc > 5 && std::string(argv[5]) == "minimized");
  if (mode == "mutex-hold" && argc == 4) return MutexHold(argv[2], argv[3]);
  if (mode == "plain-echo" && argc == 3) return PlainServer(argv[2], 0);
  // atol gives 0 for a count that is not a number, so such a count runs echo mode; usage errors
  // return 64.
  if (mode == "plain-sink" && argc == 4) return PlainServer(argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "winpeer: unknown mode or arguments\n");
  return 64;
}
