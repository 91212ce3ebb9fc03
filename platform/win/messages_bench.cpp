// Cross-process messages against a plain Unix-socket ping-pong of the same packet size (32
// bytes) with the same peer program: SendMessage round trips and PostMessage throughput.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/conversions.h"
#include "platform/win/messages.h"
#include "tools/testsupport/paired_rounds.h"
#include "tools/winpeer/peer_messages.h"
#include "tools/winpeer/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Retries every 5 ms for up to 2000 attempts (about 10 s), because the peer process may not have
// bound the socket yet; answers -1 if it never does. The path is cut to fit sun_path with its
// terminating zero.
int ConnectPlain(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// A stream socket may hand back fewer bytes than asked, so this reads until all size bytes are in;
// it answers false on end of stream or a read error.
bool ReadFull(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buffer + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

double PlainPingPong(const std::string& dir, int rounds) {
  const std::string path = dir + "/plain-echo.sock";
  // A socket file left by an earlier run would make the peer's bind fail, so it is removed first.
  unlink(path.c_str());
  PeerProcess peer({"plain-echo", path});
  const int fd = ConnectPlain(path);
  char packet[32] = {1};
  const auto start = Clock::now();
  // Each round writes one 32-byte packet and waits for all 32 bytes to come back before the next
  // round starts.
  for (int i = 0; i < rounds; ++i) {
    if (write(fd, packet, sizeof packet) != static_cast<ssize_t>(sizeof packet) || !ReadFull(fd, packet, sizeof packet)) break;
  }
  const double rate = rounds / Seconds(start);
  close(fd);
  return rate;
}

double PlainSink(const std::string& dir, int count) {
  const std::string path = dir + "/plain-sink.sock";
  unlink(path.c_str());
  PeerProcess peer({"plain-sink", path, std::to_string(count)});
  const int fd = ConnectPlain(path);
  char packet[32] = {1};
  // Packets are written back to back without waiting, and the clock stops only after one byte
  // comes back from the peer, which was given the count when it started.
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (write(fd, packet, sizeof packet) != static_cast<ssize_t>(sizeof packet)) break;
  char ack = 0;
  ReadFull(fd, &ack, 1);
  const double rate = count / Seconds(start);
  close(fd);
  return rate;
}


}  // namespace

int main() {
  const std::string dir = PrivateRuntimeDir();
  const std::string report = dir + "/bench-serve.txt";
  PeerProcess server({"serve", report});
  const auto line = WaitForFileLine(report, 10000);
  if (!line) {
    std::fprintf(stderr, "messages_bench: the peer did not start\n");
    return 1;
  }
  // The report line has a five-character prefix ("hwnd=") before the window number.
  const HWND peer = static_cast<HWND>(StrToInt64(Trim(line->substr(5))));

  // Each side runs in alternate rounds (ours, plain, ours, plain ...), so that a change of the
  // shared machine's load hits both alike; a line gives the medians and the median pair ratio.
  const int pairs = BenchPairs(5);
  constexpr int kRounds = 50000;
  // An untimed first send sets up the connection, so the first timed round does not pay for it.
  SendMessage(peer, kPeerCompute, 1, 1);  // connects
  bool wrongAnswer = false;
  const TPairedResult send = RunPairs(pairs, [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kRounds && !wrongAnswer; ++i)
      wrongAnswer = SendMessage(peer, kPeerCompute, static_cast<WPARAM>(i), 0) != 2 * i;
    return kRounds / Seconds(start);
  }, [&] { return PlainPingPong(dir, kRounds); });
  if (wrongAnswer) {
    std::fprintf(stderr, "messages_bench: wrong answer\n");
    return 1;
  }
  PrintPairedLine("SendMessage round trip", send, "plain-unix-socket", "round-trips/s");

  constexpr int kPosts = 200000;
  // The peer posts its reply to this window; the procedure answers 0 to every message.
  const HWND own = CreateWindow("BenchReceiver", "", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  const TPairedResult post = RunPairs(pairs, [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kPosts; ++i) PostMessage(peer, kPeerCountPost, own, kPosts);
    MSG msg;
    // Messages are taken without being dispatched, until the peer's kPeerReply arrives or
    // GetMessage sees WM_QUIT.
    while (GetMessage(&msg, 0, 0, 0) && msg.message != kPeerReply) {
    }
    return kPosts / Seconds(start);
  }, [&] { return PlainSink(dir, kPosts); });
  PrintPairedLine("PostMessage throughput", post, "plain-unix-socket", "messages/s");
  // The peer is asked to quit and given at most 5000 ms to exit.
  PostMessage(peer, kPeerQuit, 0, 0);
  server.WaitExit(5000);
  DestroyWindow(own);
  return 0;
}
