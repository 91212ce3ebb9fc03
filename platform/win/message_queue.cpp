// The thread queues and the socket transport between them.
//
// Each thread that owns windows listens on a SOCK_SEQPACKET socket "q-<pid>-<tid>.sock" in the
// runtime folder; each published (top-level) window has a link "h-<handle in hex>" to its
// thread's socket. One packet is one frame (message_frame_internal.h). Posted frames join the
// receiver's queue; a sent frame runs the window procedure and is answered with a reply frame on
// the same connection. Senders keep their connections open, one per receiving socket and sending
// thread.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/win/controls.h"
#include "platform/win/message_frame_internal.h"
#include "platform/win/messages.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/window_table.h"

namespace {

using Clock = std::chrono::steady_clock;

DWORD NowTicks() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

int DefaultSendTimeoutMs() {
  static const int value = [] {
    const char* text = std::getenv("VARNEX_SEND_TIMEOUT_MS");
    if (!text || !*text) return 30000;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    return (*end == '\0' && parsed > 0 && parsed <= 86400000) ? static_cast<int>(parsed) : 30000;
  }();
  return value;
}

bool FillSocketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::string HandleLinkName(HWND hwnd) {
  char name[16];
  std::snprintf(name, sizeof name, "h-%08x", hwnd);
  return name;
}

// The process id in a queue socket name "q-<pid>-<tid>.sock"; -1 when it is not one.
pid_t PidOfQueueSocket(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.rfind("q-", 0) != 0) return -1;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + 2, &end, 10);
  return (end && *end == '-') ? static_cast<pid_t>(pid) : -1;
}

// Whether the socket file `path` is a queue no longer: a connect to it is refused, so nothing
// listens on it. A queue is bound and made to listen under the folder's lock, so a caller holding
// the lock never sees one half made; a queue whose backlog is full (EAGAIN) still lives. The
// process id in the name decides nothing: it may belong to another process by now, or to one in
// another pid namespace.
bool NothingListensOn(const std::string& path) {
  sockaddr_un address;
  if (!FillSocketAddress(path, address)) return false;
  const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(probe);
  return refused;
}

// The socket a window link in `directory` points to, or "" when it is not one of our links.
std::string LinkedSocket(const std::string& directory, const std::string& link) {
  char target[256];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  target[length] = '\0';
  if (std::strchr(target, '/') != nullptr) return "";
  return directory + "/" + target;
}

// Removes the queue sockets nothing listens on and the window links that point to them or to
// nothing; what belongs to a living queue stays. The caller holds the folder's lock.
void RemoveLeftoversOfGoneProcesses(const std::string& directory) {
  DIR* folder = opendir(directory.c_str());
  if (!folder) return;
  std::vector<std::string> sockets, links;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind("q-", 0) == 0 && PidOfQueueSocket(name) > 0) sockets.push_back(name);
    if (name.rfind("h-", 0) == 0 && name.size() == 10) links.push_back(name);
  }
  closedir(folder);
  std::set<std::string> stale;
  for (const std::string& name : sockets) {
    const std::string path = directory + "/" + name;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && NothingListensOn(path)) stale.insert(path);
  }
  for (const std::string& name : links) {
    const std::string link = directory + "/" + name;
    const std::string socketPath = LinkedSocket(directory, link);
    if (socketPath.empty()) continue;
    struct stat info {};
    if (stale.count(socketPath) != 0 || lstat(socketPath.c_str(), &info) != 0) unlink(link.c_str());
  }
  for (const std::string& path : stale) unlink(path.c_str());
}

class ThreadQueue {
 public:
  ThreadQueue() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  }

  ~ThreadQueue() {
    for (HWND hwnd : published_) unlink((directory_ + "/" + HandleLinkName(hwnd)).c_str());
    for (auto& [id, connection] : incoming_) close(connection.fd);
    for (auto& [path, fd] : outgoing_) close(fd);
    if (listenFd_ >= 0) {
      close(listenFd_);
      unlink(socketPath_.c_str());
    }
    if (epollFd_ >= 0) close(epollFd_);
  }

  int WaitDescriptor() const { return epollFd_; }

  std::string EnsureListening() {
    if (listenFd_ >= 0) return socketPath_;
    directory_ = RuntimeDirectory();
    const std::string path = directory_ + "/q-" + std::to_string(getpid()) + "-" + std::to_string(CurrentThreadId()) + ".sock";
    sockaddr_un address;
    if (!FillSocketAddress(path, address)) throw EOSError("socket path too long: " + path, ENAMETOOLONG);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) RaiseLastOSError(errno, "socket");
    try {
      const TRuntimeFolderLock lock(directory_);
      // The first queue of a process clears what killed processes left in the folder.
      static std::once_flag swept;
      std::call_once(swept, [this] { RemoveLeftoversOfGoneProcesses(directory_); });
      unlink(path.c_str());  // left by a process that had this id before and was killed
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0)
        RaiseLastOSError(errno, path);
    } catch (...) {
      close(fd);
      throw;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;  // the listening socket
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    listenFd_ = fd;
    socketPath_ = path;
    return socketPath_;
  }

  void Publish(HWND hwnd, const std::string& queueSocketPath) {
    const std::string link = directory_ + "/" + HandleLinkName(hwnd);
    unlink(link.c_str());
    const std::string target = queueSocketPath.substr(queueSocketPath.rfind('/') + 1);
    if (symlink(target.c_str(), link.c_str()) != 0) RaiseLastOSError(errno, link);
    published_.push_back(hwnd);
  }

  void Unpublish(HWND hwnd) {
    auto it = std::find(published_.begin(), published_.end(), hwnd);
    if (it == published_.end()) return;
    published_.erase(it);
    unlink((directory_ + "/" + HandleLinkName(hwnd)).c_str());
  }

  void PostLocal(const MSG& msg) { posted_.push_back(msg); }

  void PostQuit(int code) {
    quitPosted_ = true;
    quitCode_ = code;
  }

  bool HasPending() const { return !posted_.empty() || quitPosted_; }

  // Takes in whatever other threads and processes delivered, and runs the sent messages.
  void Pump() {
    ReadIncoming(0);
    RunSentMessages();
  }

  bool Peek(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    // Looking at the sockets costs a system call: done when the queue is empty, and every few
    // calls otherwise, so that sent messages still run while posted ones are worked off.
    if (posted_.empty() || ++peeksSincePump_ >= kPeeksPerPump) {
      peeksSincePump_ = 0;
      Pump();
    }
    const bool anyNumber = filterMin == 0 && filterMax == 0;
    auto matches = [&](const MSG& m) {
      if (hwnd != 0 && m.hwnd != hwnd) return false;
      return anyNumber || (m.message >= filterMin && m.message <= filterMax);
    };
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
      if (!matches(*it)) continue;
      if (out) *out = *it;
      if (remove & PM_REMOVE) posted_.erase(it);
      return true;
    }
    if (quitPosted_ && (anyNumber || (WM_QUIT >= filterMin && WM_QUIT <= filterMax))) {
      if (out) *out = MSG{0, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, NowTicks()};
      if (remove & PM_REMOVE) quitPosted_ = false;
      return true;
    }
    return false;
  }

  bool WaitUntil(std::optional<Clock::time_point> deadline) {
    Pump();
    if (HasPending()) return true;
    for (;;) {
      int timeoutMs = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return false;
        timeoutMs = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      ReadIncoming(timeoutMs);  // one blocking epoll_wait, then what arrived
      RunSentMessages();
      if (HasPending()) return true;
    }
  }

  // NoLink: nothing listens under the path; NoWindow: the receiving queue has no such window
  // (or refused the message); Gone: the receiving process has ended.
  enum class Delivery { Done, NoLink, NoWindow, Gone, TimedOut };

  // Delivers a frame to the socket behind `path` (a queue socket or a window link). For a send,
  // waits for the reply until the deadline, running messages sent to this thread meanwhile.
  Delivery Deliver(const std::string& path, Frame frame, Clock::time_point deadline, LRESULT* answer) {
    const int fd = Connection(path);
    if (fd == -ENOENT) return Delivery::NoLink;
    if (fd < 0) return Delivery::Gone;
    if (frame.kind == kSend) frame.sequence = ++sequence_;
    if (!SendFrame(fd, frame, deadline)) {
      DropConnection(path);
      return Clock::now() >= deadline ? Delivery::TimedOut : Delivery::Gone;
    }
    if (frame.kind != kSend) return Delivery::Done;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Delivery::TimedOut;
      pollfd waitFor[2] = {{fd, POLLIN, 0}, {epollFd_, POLLIN, 0}};
      if (poll(waitFor, 2, static_cast<int>(std::min<long long>(left, 1 << 30))) < 0) {
        if (errno == EINTR) continue;
        return Delivery::Gone;
      }
      if (waitFor[1].revents) Pump();
      if (waitFor[0].revents) {
        Frame reply;
        const ssize_t got = recv(fd, &reply, sizeof reply, MSG_DONTWAIT);
        if (got == static_cast<ssize_t>(sizeof reply)) {
          if (reply.kind == kReply && reply.sequence == frame.sequence) {
            if (reply.hwnd == 0) return Delivery::NoWindow;
            *answer = static_cast<LRESULT>(reply.lParam);
            return Delivery::Done;
          }
          continue;  // the late answer of an earlier send that timed out
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        DropConnection(path);
        return Delivery::Gone;
      }
    }
  }

  const std::string& Directory() {
    if (directory_.empty()) directory_ = RuntimeDirectory();
    return directory_;
  }

  // The link path of a window of another process, as the transport names it. The last one is kept:
  // a sender usually talks to one window at a time.
  const std::string& RemoteLinkPath(HWND hwnd) {
    if (hwnd != lastRemote_ || lastRemotePath_.empty()) {
      lastRemotePath_ = Directory() + "/" + HandleLinkName(hwnd);
      lastRemote_ = hwnd;
    }
    return lastRemotePath_;
  }

 private:
  struct Incoming {
    int fd;
    bool sameProcess;
  };
  struct PendingSend {
    Frame frame;
    uint64_t connection;
  };

  // A connected socket for the path, or -errno.
  int Connection(const std::string& path) {
    if (lastOutgoingFd_ >= 0 && path == lastOutgoingPath_) return lastOutgoingFd_;
    if (auto it = outgoing_.find(path); it != outgoing_.end()) {
      lastOutgoingPath_ = path;
      lastOutgoingFd_ = it->second;
      return it->second;
    }
    sockaddr_un address;
    if (!FillSocketAddress(path, address)) return -ENAMETOOLONG;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int saved = errno;
      close(fd);
      return -saved;
    }
    outgoing_[path] = fd;
    return fd;
  }

  void DropConnection(const std::string& path) {
    if (path == lastOutgoingPath_) lastOutgoingFd_ = -1;
    if (auto it = outgoing_.find(path); it != outgoing_.end()) {
      close(it->second);
      outgoing_.erase(it);
    }
  }

  static bool SendFrame(int fd, const Frame& frame, Clock::time_point deadline) {
    for (;;) {
      const ssize_t sent = send(fd, &frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == static_cast<ssize_t>(sizeof frame)) return true;
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno == EAGAIN) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waitFor{fd, POLLOUT, 0};
        poll(&waitFor, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        continue;
      }
      return false;
    }
  }

  void Accept() {
    for (;;) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      ucred peer{};
      socklen_t length = sizeof peer;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        close(fd);  // never from another user
        continue;
      }
      const uint64_t id = nextConnection_++;
      incoming_[id] = Incoming{fd, peer.pid == getpid()};
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = id;
      epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
  }

  void ReadIncoming(int timeoutMs) {
    epoll_event events[32];
    for (;;) {
      const int ready = epoll_wait(epollFd_, events, 32, timeoutMs);
      if (ready <= 0) return;
      timeoutMs = 0;
      for (int i = 0; i < ready; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == 0) {
          Accept();
          continue;
        }
        auto it = incoming_.find(id);
        if (it == incoming_.end()) continue;
        const int fd = it->second.fd;
        const bool sameProcess = it->second.sameProcess;
        bool closed = false;
        for (;;) {
          // Up to kBatch packets a call.
          constexpr int kBatch = 64;
          Frame frames[kBatch];
          iovec vectors[kBatch];
          mmsghdr headers[kBatch];
          std::memset(headers, 0, sizeof headers);
          for (int k = 0; k < kBatch; ++k) {
            vectors[k] = iovec{&frames[k], sizeof(Frame)};
            headers[k].msg_hdr.msg_iov = &vectors[k];
            headers[k].msg_hdr.msg_iovlen = 1;
          }
          const int got = recvmmsg(fd, headers, kBatch, MSG_DONTWAIT, nullptr);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && errno == EAGAIN) break;
          if (got <= 0) {
            closed = true;  // end of stream or error
            break;
          }
          for (int k = 0; k < got && !closed; ++k) {
            // A longer packet arrives cut to the frame's size, flagged MSG_TRUNC.
            if (headers[k].msg_len != sizeof(Frame) || (headers[k].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
              closed = true;  // end of stream, or a packet of the wrong size
              break;
            }
            const Frame& frame = frames[k];
            if (!sameProcess && CarriesPointer(frame.message)) {
              if (frame.kind == kSend) pending_.push_back({Frame{kSend, 0, WM_NULL, frame.sequence, 0, 0}, id});
              continue;
            }
            if (frame.kind == kPost)
              posted_.push_back(MSG{frame.hwnd, frame.message, static_cast<WPARAM>(frame.wParam),
                                    static_cast<LPARAM>(frame.lParam), NowTicks()});
            else if (frame.kind == kSend)
              pending_.push_back({frame, id});
          }
          if (closed || got < kBatch) break;
        }
        if (closed) {
          epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
          close(fd);
          incoming_.erase(id);
        }
      }
      if (ready < 32) return;
    }
  }

  void RunSentMessages() {
    while (!pending_.empty()) {
      const PendingSend item = pending_.front();
      pending_.pop_front();
      LRESULT answer = 0;
      HWND answeredBy = 0;  // 0 in the reply: no such window here
      if (item.frame.hwnd != 0) {
        auto record = FindWindowRecord(item.frame.hwnd);
        if (record && record->ownerThread == CurrentThreadId()) {
          answer = CallWindowRecord(record, item.frame.message, static_cast<WPARAM>(item.frame.wParam),
                                    static_cast<LPARAM>(item.frame.lParam));
          answeredBy = item.frame.hwnd;
        }
      }
      auto it = incoming_.find(item.connection);
      if (it == incoming_.end()) continue;  // the sender has gone
      const Frame reply{kReply, answeredBy, item.frame.message, item.frame.sequence, 0, static_cast<int64_t>(answer)};
      SendFrame(it->second.fd, reply, Clock::now() + std::chrono::milliseconds(DefaultSendTimeoutMs()));
    }
  }

  int epollFd_ = -1;
  int listenFd_ = -1;
  std::string directory_;
  std::string socketPath_;
  std::vector<HWND> published_;
  std::deque<MSG> posted_;
  bool quitPosted_ = false;
  int quitCode_ = 0;
  std::map<uint64_t, Incoming> incoming_;
  uint64_t nextConnection_ = 1;
  std::deque<PendingSend> pending_;
  std::map<std::string, int> outgoing_;
  std::string lastOutgoingPath_;  // the last connection used, looked at before the map
  int lastOutgoingFd_ = -1;
  HWND lastRemote_ = 0;
  std::string lastRemotePath_;
  uint32_t sequence_ = 0;
  static constexpr int kPeeksPerPump = 32;
  int peeksSincePump_ = 0;
};

// Every thread's queue, made at the thread's first use. It is held through a thread-specific key,
// not as a thread-local object: such an object's destructor would keep this library loaded after
// its unload. The key's destructor ends a queue when its thread ends; when the library is unloaded
// or the process ends, the calling thread's queue ends with the key, and queues of threads still
// running are left to them.
class ThreadQueues {
 public:
  ThreadQueues() {
    if (pthread_key_create(&key_, &EndQueue) != 0) std::abort();
  }
  ~ThreadQueues() {
    auto* own = static_cast<ThreadQueue*>(pthread_getspecific(key_));
    pthread_key_delete(key_);
    delete own;
  }
  ThreadQueues(const ThreadQueues&) = delete;
  ThreadQueues& operator=(const ThreadQueues&) = delete;

  ThreadQueue& Current() {
    if (auto* queue = static_cast<ThreadQueue*>(pthread_getspecific(key_))) return *queue;
    auto queue = std::make_unique<ThreadQueue>();
    if (pthread_setspecific(key_, queue.get()) != 0) throw std::bad_alloc();
    return *queue.release();
  }

 private:
  static void EndQueue(void* queue) { delete static_cast<ThreadQueue*>(queue); }

  pthread_key_t key_;
};

// Made when the library is loaded, so it outlives every static of the programs and libraries
// that use it.
ThreadQueues threadQueues;

ThreadQueue& Queue() { return threadQueues.Current(); }

// Where a message for the window goes: its own thread (null path), another thread of this
// process, or another process through the window's link.
struct Route {
  std::shared_ptr<WindowRecord> local;
  std::string path;
};

std::optional<Route> RouteTo(HWND hwnd) {
  if (auto record = FindWindowRecord(hwnd)) {
    if (record->ownerThread == CurrentThreadId()) return Route{record, {}};
    return Route{nullptr, record->queueSocketPath};
  }
  try {
    return Route{nullptr, Queue().RemoteLinkPath(hwnd)};
  } catch (const EOSError& error) {
    SetLastError(static_cast<DWORD>(error.ErrorCode()));
    return std::nullopt;
  }
}

// Removes a window link whose queue has gone (nothing listens behind it) together with the
// socket file it points to, and a link to nothing; a link to a living queue stays. Decided and
// removed under the folder's lock, so the socket of a queue bound meanwhile is never taken.
void RemoveLinkIfStale(const std::string& link) {
  const std::string directory = link.substr(0, link.rfind('/'));
  try {
    const TRuntimeFolderLock lock(directory);
    const std::string socketPath = LinkedSocket(directory, link);
    if (socketPath.empty()) return;
    struct stat info {};
    if (lstat(socketPath.c_str(), &info) != 0) {
      if (errno == ENOENT) unlink(link.c_str());
      return;
    }
    if (!S_ISSOCK(info.st_mode) || !NothingListensOn(socketPath)) return;
    unlink(socketPath.c_str());
    unlink(link.c_str());
  } catch (const EOSError&) {
    // The lock was not had: the link stays for a later clean-up.
  }
}

bool IsLinkPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.compare(slash + 1, 2, "h-") == 0;
}

// Delivers to a window of another thread or process; cleans up after a process that has gone.
ThreadQueue::Delivery DeliverRemote(const std::string& path, const Frame& frame, int timeoutMs, LRESULT* answer) {
  LRESULT ignored = 0;
  const auto result = Queue().Deliver(path, frame, Clock::now() + std::chrono::milliseconds(timeoutMs),
                                      answer ? answer : &ignored);
  if (IsLinkPath(path) && (result == ThreadQueue::Delivery::Gone || result == ThreadQueue::Delivery::NoLink)) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) RemoveLinkIfStale(path);
  }
  return result;
}

DWORD ErrorOf(ThreadQueue::Delivery result) {
  switch (result) {
    case ThreadQueue::Delivery::Done: return ERROR_SUCCESS;
    case ThreadQueue::Delivery::TimedOut: return ERROR_TIMEOUT;
    default: return ERROR_INVALID_WINDOW_HANDLE;
  }
}

}  // namespace

std::string EnsureQueueListening() { return Queue().EnsureListening(); }
void PublishWindow(HWND hwnd, const std::string& queueSocketPath) { Queue().Publish(hwnd, queueSocketPath); }
void UnpublishWindow(HWND hwnd) { Queue().Unpublish(hwnd); }

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) {
    Queue().PostLocal(MSG{0, msg, wParam, lParam, NowTicks()});
    return 1;
  }
  auto route = RouteTo(hwnd);
  if (!route) return 0;
  if (route->local) {
    Queue().PostLocal(MSG{hwnd, msg, wParam, lParam, NowTicks()});
    return 1;
  }
  const Frame frame{kPost, hwnd, msg, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  const auto result = DeliverRemote(route->path, frame, DefaultSendTimeoutMs(), nullptr);
  SetLastError(ErrorOf(result));
  return result == ThreadQueue::Delivery::Done ? 1 : 0;
}

void PostQuitMessage(int exitCode) { Queue().PostQuit(exitCode); }

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
  return Queue().Peek(msg, hwnd, filterMin, filterMax, remove) ? 1 : 0;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  MSG taken;
  while (!Queue().Peek(&taken, hwnd, filterMin, filterMax, PM_REMOVE)) Queue().WaitUntil(std::nullopt);
  if (msg) *msg = taken;
  return taken.message == WM_QUIT ? 0 : 1;
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || msg->hwnd == 0) return 0;
  auto record = FindWindowRecord(msg->hwnd);
  if (!record || record->ownerThread != CurrentThreadId()) return 0;
  return CallWindowRecord(record, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                           uintptr_t* result) {
  auto route = RouteTo(hwnd);
  if (!route) return 0;
  if (route->local) {
    const LRESULT answer = CallWindowRecord(route->local, msg, wParam, lParam);
    if (result) *result = static_cast<uintptr_t>(answer);
    return 1;
  }
  const Frame frame{kSend, hwnd, msg, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  LRESULT answer = 0;
  const auto delivery = DeliverRemote(route->path, frame, static_cast<int>(std::min<UINT>(timeoutMs, 1u << 30)), &answer);
  SetLastError(ErrorOf(delivery));
  if (delivery != ThreadQueue::Delivery::Done) return 0;
  if (result) *result = static_cast<uintptr_t>(answer);
  return 1;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uintptr_t answer = 0;
  if (!SendMessageTimeout(hwnd, msg, wParam, lParam, SMTO_NORMAL, static_cast<UINT>(DefaultSendTimeoutMs()), &answer))
    return 0;
  return static_cast<LRESULT>(answer);
}

BOOL SetWindowText(HWND hwnd, std::string_view text) {
  const std::string copy(text);
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())) ? 1 : 0;
}

std::string GetWindowText(HWND hwnd) {
  const LRESULT length = SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const LRESULT copied = SendMessage(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

long BroadcastSystemMessage(DWORD flags, DWORD* recipients, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (recipients) *recipients = BSM_APPLICATIONS;
  std::string directory;
  try {
    directory = Queue().Directory();
  } catch (const EOSError& error) {
    SetLastError(static_cast<DWORD>(error.ErrorCode()));
    return -1;
  }
  DIR* folder = opendir(directory.c_str());
  if (!folder) return -1;
  std::vector<std::pair<HWND, std::string>> windows;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.rfind("h-", 0) != 0 || name.size() != 10) continue;
    const std::string link = directory + "/" + name;
    char target[256];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if ((flags & BSF_IGNORECURRENTTASK) && PidOfQueueSocket(target) == getpid()) continue;
    windows.emplace_back(static_cast<HWND>(std::strtoul(name.c_str() + 2, nullptr, 16)), link);
  }
  closedir(folder);
  std::sort(windows.begin(), windows.end());
  for (const auto& [hwnd, link] : windows) {
    if (auto record = FindWindowRecord(hwnd); record && record->ownerThread == CurrentThreadId()) {
      if (flags & BSF_POSTMESSAGE)
        Queue().PostLocal(MSG{hwnd, msg, wParam, lParam, NowTicks()});
      else
        CallWindowRecord(record, msg, wParam, lParam);
      continue;
    }
    const Frame frame{(flags & BSF_POSTMESSAGE) ? kPost : kSend, hwnd, msg, 0, static_cast<uint64_t>(wParam),
                      static_cast<int64_t>(lParam)};
    LRESULT answer = 0;
    DeliverRemote(link, frame, DefaultSendTimeoutMs(), &answer);
  }
  return 1;
}

int MessageQueueWaitDescriptor() { return Queue().WaitDescriptor(); }
bool MessageQueueHasPending() { return Queue().HasPending(); }
bool WaitMessageUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  return Queue().WaitUntil(deadline);
}
