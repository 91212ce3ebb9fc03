// libFuzzer target: what a receiving queue does with packets from a peer process.
//
// Input: a sequence of packets, each a length byte (bits 0-5: 0..63 bytes; bit 6: put this
// process's window handle into bytes 4-7) and its bytes, at most 64 packets. They are sent on one
// connection made by another process, then a closing post that the harness watches for.
// Contract, for the packets before the first one that is not 32 bytes long:
//   - a post frame joins the queue once, in order, with its window, number and arguments, unless
//     its message carries a pointer (then it never arrives);
//   - a send frame is answered once, in order, with its sequence number; by the window (and with
//     its procedure's answer) only when the window is ours and the message carries no pointer;
//   - reply frames and frames of other kinds leave no trace.
// A packet of the wrong size makes the receiver close the connection: nothing sent after it
// arrives, and send frames before it may go unanswered (never answered wrongly). Every input ends (no packet makes the receiver wait).
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/controls.h"
#include "platform/win/message_frame_internal.h"
#include "platform/win/messages.h"
#include "platform/win/windows.h"
#include "tools/testsupport/fuzz_check.h"

namespace {

constexpr UINT kClosingMessage = WM_USER + 0x3777;

LRESULT Answer(UINT message, WPARAM wParam) { return static_cast<LRESULT>(message * 31u + wParam); }

struct Receiver {
  std::string folder;
  std::string socketPath;
  HWND hwnd = 0;
  std::deque<int> foreign;  // connections made by another process, not yet used
};

Receiver& TheReceiver() {
  static Receiver* receiver = [] {
    auto* r = new Receiver;
    char pattern[] = "/tmp/varnex-fuzz-rt-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    r->folder = pattern;
    setenv("VARNEX_RUNTIME_DIR", pattern, 1);
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(TheReceiver().folder, error);
    });
    r->hwnd = CreateWindow("FuzzReceiver", "receiver", 0,
                           [](HWND, UINT message, WPARAM wParam, LPARAM) { return Answer(message, wParam); });
    FUZZ_CHECK(r->hwnd != 0);
    char link[16];
    std::snprintf(link, sizeof link, "h-%08x", r->hwnd);
    r->socketPath = r->folder + "/" + link;
    return r;
  }();
  return *receiver;
}

int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// One byte that carries one descriptor (SCM_RIGHTS) over a local socket.
struct DescriptorMessage {
  char control[CMSG_SPACE(sizeof(int))] = {};
  char byte = 0;
  iovec vector{&byte, 1};
  msghdr header{};
  DescriptorMessage() {
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
};

bool SendDescriptor(int socket, int fd) {
  DescriptorMessage m;
  cmsghdr* c = CMSG_FIRSTHDR(&m.header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(socket, &m.header, 0) == 1;
}

int ReceiveDescriptor(int socket) {
  DescriptorMessage m;
  if (recvmsg(socket, &m.header, 0) != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&m.header);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

// Connections whose peer credentials are those of a child process: the child connects and hands
// the descriptors over, then exits. The receiver sees them as another process's.
void RefillForeign(Receiver& r) {
  int pair[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) == 0);
  constexpr int kBatch = 256;
  const pid_t child = fork();
  FUZZ_CHECK(child >= 0);
  if (child == 0) {
    close(pair[0]);
    for (int i = 0; i < kBatch; ++i) {
      const int fd = Connect(r.socketPath);
      if (fd < 0 || !SendDescriptor(pair[1], fd)) _exit(1);
      close(fd);
    }
    _exit(0);
  }
  close(pair[1]);
  for (int i = 0; i < kBatch; ++i) {
    const int fd = ReceiveDescriptor(pair[0]);
    FUZZ_CHECK(fd >= 0);
    r.foreign.push_back(fd);
    // The queue accepts connections as it pumps; a full backlog would hold the child's connect.
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
  }
  close(pair[0]);
  int status = 0;
  waitpid(child, &status, 0);
  FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

bool PeerClosed(int fd) {
  pollfd waitFor{fd, POLLIN, 0};
  if (poll(&waitFor, 1, 0) != 1) return false;
  if (waitFor.revents & POLLHUP) return true;
  char probe[sizeof(Frame)];
  return recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Receiver& r = TheReceiver();
  if (r.foreign.empty()) RefillForeign(r);
  const int fd = r.foreign.front();
  r.foreign.pop_front();

  // Packets, and what the receiver must do with them.
  std::vector<std::string> packets;
  size_t pos = 0;
  while (pos < size && packets.size() < 64) {
    const uint8_t head = data[pos++];
    const size_t length = std::min<size_t>(head & 0x3f, size - pos);
    std::string packet(reinterpret_cast<const char*>(data) + pos, length);
    pos += length;
    if ((head & 0x40) && packet.size() >= 8) std::memcpy(packet.data() + 4, &r.hwnd, 4);
    packets.push_back(std::move(packet));
  }
  std::vector<Frame> posts, sends;
  bool broken = false;
  for (const std::string& packet : packets) {
    if (packet.size() != sizeof(Frame)) {
      broken = true;
      break;
    }
    Frame frame;
    std::memcpy(&frame, packet.data(), sizeof frame);
    if (frame.kind == kPost && !CarriesPointer(frame.message)) posts.push_back(frame);
    if (frame.kind == kSend) sends.push_back(frame);
  }
  Frame closing{kPost, r.hwnd, kClosingMessage, 0, 0x1234, -5};
  packets.emplace_back(reinterpret_cast<const char*>(&closing), sizeof closing);
  if (!broken) posts.push_back(closing);

  for (const std::string& packet : packets)
    if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(packet.size()))
      break;  // the receiver has closed the connection already

  // Pump until the closing post arrives, or the receiver hangs up after a broken packet.
  std::vector<MSG> arrived;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool done = false;
  while (!done) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
    WaitMessageUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      arrived.push_back(msg);
      if (msg.message == kClosingMessage) done = true;
    }
    if (broken && PeerClosed(fd)) {
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) arrived.push_back(msg);
      done = true;
    }
  }

  FUZZ_CHECK(arrived.size() == posts.size());
  for (size_t i = 0; i < posts.size(); ++i) {
    FUZZ_CHECK(arrived[i].hwnd == posts[i].hwnd);
    FUZZ_CHECK(arrived[i].message == posts[i].message);
    FUZZ_CHECK(static_cast<uint64_t>(arrived[i].wParam) == posts[i].wParam);
    FUZZ_CHECK(static_cast<int64_t>(arrived[i].lParam) == posts[i].lParam);
  }

  std::vector<Frame> replies;
  Frame reply;
  while (recv(fd, &reply, sizeof reply, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof reply)) replies.push_back(reply);
  // A connection that spoke wrongly is dropped with the answers still due on it.
  FUZZ_CHECK(broken ? replies.size() <= sends.size() : replies.size() == sends.size());
  for (size_t i = 0; i < replies.size(); ++i) {
    const bool ours = sends[i].hwnd == r.hwnd && !CarriesPointer(sends[i].message);
    FUZZ_CHECK(replies[i].kind == kReply);
    FUZZ_CHECK(replies[i].sequence == sends[i].sequence);
    FUZZ_CHECK(replies[i].hwnd == (ours ? r.hwnd : 0u));
    if (ours) FUZZ_CHECK(replies[i].lParam == Answer(sends[i].message, static_cast<WPARAM>(sends[i].wParam)));
  }
  close(fd);
  return 0;
}
