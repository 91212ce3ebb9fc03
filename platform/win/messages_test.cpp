#include "platform/win/messages.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/win/runtime_dir.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"
#include "tools/winpeer/peer_messages.h"
#include "tools/winpeer/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = PrivateRuntimeDir(); }

  // Starts a "serve" peer and answers its window handle.
  HWND StartServer(std::unique_ptr<PeerProcess>& peer, const std::string& report) {
    peer = std::make_unique<PeerProcess>(std::vector<std::string>{"serve", report});
    const auto line = WaitForFileLine(report, 10000);
    if (!line || line->rfind("hwnd=", 0) != 0) return 0;
    return static_cast<HWND>(StrToInt64(Trim(line->substr(5))));
  }

  std::string Report(const char* name) { return dir_ + "/" + name + std::to_string(getpid()) + ".txt"; }

  std::string dir_;
};

// A window of the test process that records what it receives.
struct Recorder {
  std::vector<MSG> received;
  HWND hwnd = CreateWindow("Recorder", "", 0, [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    received.push_back(MSG{h, m, w, l, 0});
    return m == kPeerReply ? static_cast<LRESULT>(w) + 100 : DefWindowProc(h, m, w, l);
  });
  ~Recorder() { DestroyWindow(hwnd); }
  bool Got(UINT message) const {
    for (const auto& m : received)
      if (m.message == message) return true;
    return false;
  }
};

void PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && Clock::now() < deadline) {
    WaitMessageUntil(Clock::now() + std::chrono::milliseconds(20));
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
}

TEST_F(MessagesTest, PostedMessagesComeInOrderAndQuitComesLast) {
  Recorder window;
  PostQuitMessage(4);
  PostMessage(window.hwnd, WM_USER + 1, 1, 0);
  PostMessage(window.hwnd, WM_USER + 2, 2, 0);
  PostMessage(0, WM_USER + 3, 3, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, WM_USER + 2, WM_USER + 3, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  std::vector<UINT> order;
  while (GetMessage(&msg, 0, 0, 0)) order.push_back(msg.message);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_TRUE(window.received.empty());  // nothing was dispatched
}

TEST_F(MessagesTest, SendToAWindowOfAnotherThreadRunsThereAndAnswers) {
  std::atomic<HWND> other{0};
  std::atomic<bool> stop{false};
  pid_t procThread = 0;
  std::thread owner([&] {
    other = CreateWindow("Other", "", 0, [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
      procThread = static_cast<pid_t>(gettid());
      return m == WM_USER ? static_cast<LRESULT>(w) * 3 : 0;
    });
    while (!stop) {
      WaitMessageUntil(Clock::now() + std::chrono::milliseconds(20));
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    DestroyWindow(other);
  });
  while (other == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(SendMessage(other, WM_USER, 14, 0), 42);
  EXPECT_NE(procThread, gettid());
  stop = true;
  owner.join();
}

// A name's number is the same whatever the process locale: only ASCII letters fold, as names
// compare. Under cs_CZ.ISO-8859-2 the locale's own folding would read the UTF-8 bytes of "Č"
// (C4 8C) as "Ä" and fold it to "ä".
TEST_F(MessagesTest, RegisteredNumbersAreTheSameInEveryLocale) {
  const std::string saved = ::setlocale(LC_ALL, nullptr);
  std::vector<UINT> numbers;
  for (const char* locale : {"cs_CZ.ISO-8859-2", "C", "C.UTF-8", "cs_CZ.UTF-8"}) {
    if (!::setlocale(LC_ALL, locale)) {
      ADD_FAILURE() << "locale " << locale << " is not installed";
      continue;
    }
    numbers.push_back(RegisterWindowMessage("VarnexČ"));
    EXPECT_EQ(RegisterWindowMessage("varnexČ"), numbers.back()) << locale;
  }
  ::setlocale(LC_ALL, saved.c_str());
  ASSERT_FALSE(numbers.empty());
  for (UINT number : numbers) EXPECT_EQ(numbers.front(), number);
}

// A thread's queue ends with the thread: the socket it listened on goes.
TEST_F(MessagesTest, AThreadsQueueEndsWithTheThread) {
  const auto entries = [&] {
    std::set<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().rfind("q-", 0) == 0) sockets.insert(entry.path().filename());
    return sockets;
  };
  const std::set<std::string> before = entries();
  std::set<std::string> during;
  std::thread owner([&] {
    const HWND window = CreateWindow("Owner", "", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    DestroyWindow(window);
    during = entries();
  });
  owner.join();
  EXPECT_GT(during.size(), before.size()) << "the thread's queue did not listen";
  EXPECT_EQ(entries(), before);
}

TEST_F(MessagesTest, RegisteredNumbersAreSharedAndCaseInsensitive) {
  const UINT a = RegisterWindowMessage("Varnex Activate Msg");
  const UINT b = RegisterWindowMessage("REVEZIR_UVA_REDIZE");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage("varnex activate MSG"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);

  // Two peers at once register the names in another order, and a new one.
  const std::string out1 = Report("names1-"), out2 = Report("names2-");
  PeerProcess first({"register", out1, "REVEZIR_UVA_REDIZE", "Fresh name", "Varnex Activate Msg"});
  PeerProcess second({"register", out2, "Fresh name", "Varnex Activate Msg"});
  ASSERT_EQ(first.WaitExit(10000), 0);
  ASSERT_EQ(second.WaitExit(10000), 0);
  const UINT fresh = RegisterWindowMessage("Fresh name");
  EXPECT_EQ(*WaitForFileLine(out1, 1000), "REVEZIR_UVA_REDIZE=" + std::to_string(b) + "\nFresh name=" +
                                                std::to_string(fresh) + "\nVarnex Activate Msg=" + std::to_string(a) + "\n");
  EXPECT_EQ(*WaitForFileLine(out2, 1000),
            "Fresh name=" + std::to_string(fresh) + "\nVarnex Activate Msg=" + std::to_string(a) + "\n");
}

TEST_F(MessagesTest, NamesOfAnyTextStayInsideTheTable) {
  const std::string names[] = {"../../etc/passwd", "a/b", "with\nnewline", std::string(300, 'x'), " blanks "};
  std::set<UINT> numbers;
  for (const auto& name : names) {
    const UINT number = RegisterWindowMessage(name);
    EXPECT_NE(number, 0u) << name;
    EXPECT_EQ(RegisterWindowMessage(name), number);
    numbers.insert(number);
  }
  EXPECT_EQ(numbers.size(), std::size(names));
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_TRUE(entry.is_regular_file() || entry.is_socket() || entry.is_symlink()) << entry.path();
}

TEST_F(MessagesTest, PostAndSendAcrossProcesses) {
  std::unique_ptr<PeerProcess> peer;
  const HWND server = StartServer(peer, Report("serve-"));
  ASSERT_NE(server, 0u);
  EXPECT_EQ(SendMessage(server, kPeerCompute, 20, 2), 42);
  uintptr_t answer = 0;
  EXPECT_TRUE(SendMessageTimeout(server, kPeerCompute, 1, -5, SMTO_NORMAL, 5000, &answer));
  EXPECT_EQ(static_cast<LRESULT>(answer), -3);

  // The peer answers a post with a send back, which runs here while we pump.
  Recorder window;
  ASSERT_TRUE(PostMessage(server, kPeerEchoBack, window.hwnd, 7));
  PumpUntil([&] { return window.Got(kPeerReply); }, 10000);
  EXPECT_TRUE(WaitForFileText(Report("serve-"), "echoed 107", 10000));
  // While we wait for its answer, the peer sends to us: our window runs inside SendMessage.
  EXPECT_EQ(SendMessage(server, kPeerNestedSend, window.hwnd, 5), 106);

  ASSERT_TRUE(PostMessage(server, kPeerQuit, 9, 0));
  EXPECT_EQ(peer->WaitExit(10000), 9);
}

TEST_F(MessagesTest, BroadcastReachesOtherProcessesButNotTheSender) {
  std::unique_ptr<PeerProcess> peer;
  const HWND server = StartServer(peer, Report("bcast-"));
  ASSERT_NE(server, 0u);
  const UINT number = RegisterWindowMessage(kPeerBroadcastName);
  Recorder own;
  DWORD recipients = BSM_APPLICATIONS;
  EXPECT_GT(BroadcastSystemMessage(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, &recipients, number, 77, 0), 0);
  EXPECT_TRUE(WaitForFileText(Report("bcast-"), "broadcast 77", 10000));
  PumpUntil([] { return false; }, 100);
  EXPECT_FALSE(own.Got(number));

  // Without the flag the sender's own windows get it too.
  BroadcastSystemMessage(BSF_POSTMESSAGE, &recipients, number, 78, 0);
  PumpUntil([&] { return own.Got(number); }, 5000);
  EXPECT_TRUE(own.Got(number));
  EXPECT_TRUE(WaitForFileText(Report("bcast-"), "broadcast 78", 10000));
}

TEST_F(MessagesTest, DeadAndUnknownWindowsAnswerZeroAndStaleFilesGo) {
  EXPECT_EQ(SendMessage(0x7FFFFFF0, kPeerCompute, 1, 1), 0);
  EXPECT_FALSE(PostMessage(0x7FFFFFF0, kPeerCompute, 1, 1));

  std::unique_ptr<PeerProcess> peer;
  const HWND server = StartServer(peer, Report("dead-"));
  ASSERT_NE(server, 0u);
  char link[16];
  std::snprintf(link, sizeof link, "h-%08x", server);
  const std::string linkPath = dir_ + "/" + link;
  ASSERT_TRUE(std::filesystem::is_symlink(linkPath));
  const std::string socketPath = dir_ + "/" + std::filesystem::read_symlink(linkPath).string();
  peer->Kill(SIGKILL);
  peer->WaitExit(10000);
  ASSERT_TRUE(std::filesystem::exists(socketPath));  // kill -9 leaves its socket behind

  const auto start = Clock::now();
  uintptr_t answer = 1;
  EXPECT_FALSE(SendMessageTimeout(server, kPeerCompute, 1, 1, SMTO_NORMAL, 3000, &answer));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linkPath)));
  EXPECT_FALSE(std::filesystem::exists(socketPath));
  DWORD recipients = 0;
  EXPECT_GT(BroadcastSystemMessage(BSF_POSTMESSAGE, &recipients, WM_USER, 0, 0), 0);
}

// A process that starts in the runtime folder removes the queue sockets and window links of
// processes that no longer live (killed peers, and leftovers planted under the id of a process
// that has ended or of one that lives now), and leaves a living process's alone.
TEST_F(MessagesTest, AStartingProcessRemovesWhatKilledProcessesLeft) {
  struct Served {
    std::unique_ptr<PeerProcess> peer;
    HWND hwnd = 0;
    std::string link, socket;
  };
  const auto serve = [&](const char* name) {
    Served s;
    s.hwnd = StartServer(s.peer, Report(name));
    char link[16];
    std::snprintf(link, sizeof link, "h-%08x", s.hwnd);
    s.link = dir_ + "/" + link;
    if (s.hwnd != 0) s.socket = dir_ + "/" + std::filesystem::read_symlink(s.link).string();
    return s;
  };
  Served killed[2] = {serve("killed-a-"), serve("killed-b-")};
  Served living = serve("living-");
  ASSERT_NE(living.hwnd, 0u);

  const pid_t ended = ::fork();  // a process id that no longer lives
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(ended, ::waitpid(ended, nullptr, 0));
  // A socket file that nothing listens on, as a killed queue leaves it.
  const auto leaveSocket = [](const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    return bound;
  };
  const std::string plantedSocket = dir_ + "/q-" + std::to_string(ended) + "-7.sock";
  ASSERT_EQ(0, leaveSocket(plantedSocket));
  // A leftover under the id of a process that lives (pid 1: the id was reused) is no queue either:
  // nothing listens on it.
  const std::string reusedIdSocket = dir_ + "/q-1-7.sock";
  ASSERT_EQ(0, leaveSocket(reusedIdSocket));
  const std::string plantedLink = dir_ + "/h-7ffffff1", danglingLink = dir_ + "/h-7ffffff2",
                    reusedIdLink = dir_ + "/h-7ffffff3";
  ASSERT_EQ(0, ::symlink(("q-" + std::to_string(ended) + "-7.sock").c_str(), plantedLink.c_str()));
  ASSERT_EQ(0, ::symlink(("q-" + std::to_string(ended) + "-8.sock").c_str(), danglingLink.c_str()));
  ASSERT_EQ(0, ::symlink("q-1-7.sock", reusedIdLink.c_str()));

  for (Served& s : killed) {
    ASSERT_NE(s.hwnd, 0u);
    s.peer->Kill(SIGKILL);
    s.peer->WaitExit(10000);
    ASSERT_TRUE(std::filesystem::exists(s.socket));  // kill -9 leaves its socket and link behind
    ASSERT_TRUE(std::filesystem::is_symlink(s.link));
  }
  const Served starting = serve("starting-");
  ASSERT_NE(starting.hwnd, 0u);

  for (const Served& s : killed) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.link))) << s.link;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.socket))) << s.socket;
  }
  for (const std::string& gone : {plantedSocket, plantedLink, danglingLink, reusedIdSocket, reusedIdLink})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gone))) << gone;
  for (const Served* s : std::initializer_list<const Served*>{&living, &starting}) {
    EXPECT_TRUE(std::filesystem::is_symlink(s->link)) << s->link;
    EXPECT_TRUE(std::filesystem::exists(s->socket)) << s->socket;
    EXPECT_EQ(SendMessage(s->hwnd, kPeerCompute, 20, 2), 42) << s->link;
  }
}

// The folder's lock kept by another holder past its bound (10 s) is a clear error naming the lock
// file, never a wait for ever. The lock is taken in a child, so that a wait for ever fails this
// test instead of hanging it.
TEST_F(MessagesTest, TheRuntimeFolderLockKeptElsewhereFailsWithinItsBound) {
  const std::string lockFile = dir_ + "/handles";
  const int held = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  const std::string report = Report("lock-");
  const pid_t taker = ::fork();
  ASSERT_GE(taker, 0);
  if (taker == 0) {
    WriteFileBytes(report, MessageOf<EOSError>([&] { const TRuntimeFolderLock lock(dir_); }));
    ::_exit(0);
  }
  EXPECT_EQ(0, WaitChild(taker, std::chrono::seconds(30))) << "the lock was waited for past its bound";
  ::close(held);
  EXPECT_EQ(lockFile + ": not locked within 10000 ms: another process holds the lock", ReadFileBytes(report));
}

TEST_F(MessagesTest, ASendTimesOutWhenTheReceiverDoesNotLook) {
  // A window of a thread that never looks at its queue.
  std::atomic<HWND> deaf{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    deaf = CreateWindow("Deaf", "", 0, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DestroyWindow(deaf);
  });
  while (deaf == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = Clock::now();
  uintptr_t answer = 0;
  EXPECT_FALSE(SendMessageTimeout(deaf, WM_USER, 0, 0, SMTO_NORMAL, 200, &answer));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
  stop = true;
  owner.join();
}

TEST_F(MessagesTest, PointersFromAnotherProcessAreNotFollowed) {
  std::unique_ptr<PeerProcess> peer;
  const HWND server = StartServer(peer, Report("ptr-"));
  ASSERT_NE(server, 0u);
  // A pointer of this process means nothing over there; the peer must neither crash nor answer.
  EXPECT_EQ(SendMessage(server, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("text")), 0);
  EXPECT_EQ(SendMessage(server, WM_GETTEXT, 100, 0x1000), 0);
  EXPECT_EQ(SendMessage(server, kPeerCompute, 1, 0), 2);
}

TEST_F(MessagesTest, RuntimeFolderOpenToOthersIsRefused) {
  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  chmod(open.c_str(), 0755);
  setenv("VARNEX_RUNTIME_DIR", open.c_str(), 1);
  EXPECT_EQ(RegisterWindowMessage("Refused folder msg"), 0u);
  EXPECT_EQ(CreateWindow("STATIC", ""), 0u);
  setenv("VARNEX_RUNTIME_DIR", dir_.c_str(), 1);
  rmdir(open.c_str());
}

}  // namespace

namespace {

// 32 bytes as the transport frames them: kind, window, message, sequence, wParam, lParam.
std::string RawFrame(uint32_t kind, HWND hwnd, UINT message) {
  std::string frame(32, '\0');
  std::memcpy(frame.data(), &kind, 4);
  std::memcpy(frame.data() + 4, &hwnd, 4);
  std::memcpy(frame.data() + 8, &message, 4);
  return frame;
}

int ConnectRaw(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string LinkOf(const std::string& dir, HWND hwnd) {
  char name[16];
  std::snprintf(name, sizeof name, "h-%08x", hwnd);
  return dir + "/" + name;
}

TEST_F(MessagesTest, DamagedPacketsCloseTheirConnectionOnly) {
  std::unique_ptr<PeerProcess> peer;
  const HWND server = StartServer(peer, Report("damage-"));
  ASSERT_NE(server, 0u);
  // Packets that are not one frame: too short, empty, and a well-formed send with more behind it.
  const std::string compute = RawFrame(2, server, kPeerCompute);
  const std::string damaged[] = {"garbage", "", compute + "x", compute + compute};
  for (const std::string& packet : damaged) {
    const int raw = ConnectRaw(LinkOf(dir_, server));
    ASSERT_GE(raw, 0);
    ASSERT_EQ(send(raw, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    // The peer drops the connection that spoke wrongly, answering nothing...
    char reply[64];
    pollfd waitFor{raw, POLLIN, 0};
    ASSERT_EQ(poll(&waitFor, 1, 5000), 1) << packet.size();
    EXPECT_EQ(recv(raw, reply, sizeof reply, 0), 0) << packet.size();
    close(raw);
  }
  // Well-sized frames of unexpected content are passed over without harm.
  const std::string odd[] = {
      RawFrame(0, server, kPeerCompute),        // no such kind
      RawFrame(3, server, kPeerCompute),        // a reply nobody asked for
      RawFrame(2, server, WM_SETTEXT),          // a pointer from another process
      RawFrame(2, server, 0x00C2 /* EM_REPLACESEL */),
      RawFrame(1, 0x7FFFFFF2, kPeerCompute),    // a post for a window it does not have
  };
  const int second = ConnectRaw(LinkOf(dir_, server));
  ASSERT_GE(second, 0);
  for (const auto& frame : odd) ASSERT_EQ(send(second, frame.data(), frame.size(), MSG_NOSIGNAL), 32);
  // ...and goes on serving, this connection as well as others.
  EXPECT_EQ(SendMessage(server, kPeerCompute, 4, 1), 9);
  ASSERT_EQ(send(second, compute.data(), compute.size(), MSG_NOSIGNAL), 32);
  char reply[32];
  int replies = 0;
  while (replies < 3) {
    pollfd readable{second, POLLIN, 0};
    if (poll(&readable, 1, 5000) != 1 || recv(second, reply, sizeof reply, 0) != 32) break;
    ++replies;  // the two refused sends are answered "no such window", then the computation
  }
  EXPECT_EQ(replies, 3);
  uint32_t answeredBy = 0;
  std::memcpy(&answeredBy, reply + 4, 4);
  EXPECT_EQ(answeredBy, server);
  close(second);
}

TEST_F(MessagesTest, ASendToADestroyedWindowOfALiveProcessFails) {
  std::unique_ptr<PeerProcess> peer;
  const HWND server = StartServer(peer, Report("destroyed-"));
  ASSERT_NE(server, 0u);
  // A frame for a window the peer's queue does not have is answered "no such window".
  const int raw = ConnectRaw(LinkOf(dir_, server));
  ASSERT_GE(raw, 0);
  const std::string frame = RawFrame(2, server + 1000, kPeerCompute);
  ASSERT_EQ(send(raw, frame.data(), frame.size(), MSG_NOSIGNAL), 32);
  char reply[32];
  pollfd waitFor{raw, POLLIN, 0};
  ASSERT_EQ(poll(&waitFor, 1, 5000), 1);
  ASSERT_EQ(recv(raw, reply, sizeof reply, 0), 32);
  uint32_t answeredBy = 1;
  std::memcpy(&answeredBy, reply + 4, 4);
  EXPECT_EQ(answeredBy, 0u);
  close(raw);
  EXPECT_TRUE(std::filesystem::is_symlink(LinkOf(dir_, server)));  // a live peer keeps its link
}

TEST_F(MessagesTest, MessagesOfAnotherUserNeverArrive) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Recorder window;
  const std::string link = LinkOf(dir_, window.hwnd);
  const std::string socketPath = dir_ + "/" + std::filesystem::read_symlink(link).string();
  // Open the folder and the socket to everybody, so that only the peer check stands in the way.
  chmod(dir_.c_str(), 0755);
  chmod(socketPath.c_str(), 0777);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = ConnectRaw(socketPath);
    if (fd < 0) _exit(1);
    const std::string frame = RawFrame(1, window.hwnd, WM_USER + 99);
    _exit(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == 32 ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(dir_.c_str(), 0700);
  chmod(socketPath.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
  PumpUntil([&] { return window.Got(WM_USER + 99); }, 300);
  EXPECT_FALSE(window.Got(WM_USER + 99));
  // The same frame from this user arrives.
  const int fd = ConnectRaw(socketPath);
  const std::string frame = RawFrame(1, window.hwnd, WM_USER + 99);
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), 32);
  PumpUntil([&] { return window.Got(WM_USER + 99); }, 5000);
  EXPECT_TRUE(window.Got(WM_USER + 99));
  close(fd);
}

}  // namespace
