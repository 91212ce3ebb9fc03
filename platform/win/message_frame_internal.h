#pragma once
// The frame the thread queues exchange over their sockets (one packet is one frame), shared by
// the queue and its fuzzer. Internal to platform_wincontrols.

#include <cstdint>

#include "platform/win/controls.h"
#include "platform/win/windows.h"

enum FrameKind : uint32_t { kPost = 1, kSend = 2, kReply = 3 };

struct Frame {
  uint32_t kind;
  uint32_t hwnd;
  uint32_t message;
  uint32_t sequence;
  uint64_t wParam;
  int64_t lParam;  // the answer in a reply
};
static_assert(sizeof(Frame) == 32);

// Messages whose arguments are pointers into the sender's memory; from another process they are
// refused rather than followed.
inline bool CarriesPointer(UINT message) {
  return message == WM_SETTEXT || message == WM_GETTEXT || message == EM_REPLACESEL || message == EM_GETSEL;
}
