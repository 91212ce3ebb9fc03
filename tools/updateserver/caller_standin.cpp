// The program that starts the updater, for its end-to-end tests: a top-level window that writes
// "hwnd=<n>" to <report> once it is up, then appends "msg=<n> wparam=<w> lparam=<l>" for every
// registered message (0xC000 and above) it receives. It ends on its own after <seconds>.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/win/messages.h"
#include "platform/win/windows.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: caller_standin <report> <seconds>\n");
    return 2;
  }
  const std::string report = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  const HWND window = CreateWindow("CallerStandin", "caller", 0, [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg >= 0xC000) {
      std::ofstream out(report, std::ios::app);
      out << "msg=" << msg << " wparam=" << wParam << " lparam=" << lParam << "\n";
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  });
  if (window == 0) return 3;
  {
    const std::string temporary = report + ".part";
    std::ofstream(temporary) << "hwnd=" << window << "\n";
    std::rename(temporary.c_str(), report.c_str());
  }
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitMessageUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 0;
        DispatchMessage(&msg);
      }
    }
  }
  DestroyWindow(window);
  return 0;
}
