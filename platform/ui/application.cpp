/*
 * Implements the application object: a lazily created hidden window whose messages pass through a
 * map of hooks, and a single-threaded loop. Each round of the loop drains the thread queue, runs
 * ready descriptor watches and due timers, then sleeps in poll until the queue descriptor, a watch
 * or the next timer deadline wakes it. Hooks, timers and watches live in maps keyed by increasing
 * ids. Callbacks may remove entries because ids are snapshotted and looked up again before each
 * call. Handler exceptions go to HandleException instead of leaving the loop.
 */
#include "platform/ui/application.h"

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

TApplication::TApplication() = default;

TApplication::~TApplication() {
  if (handleCreated_ && handle_ != 0) DestroyWindow(handle_);
}

void TApplication::Initialize() { Handle(); }

HWND TApplication::Handle() {
  // handleCreated_, not handle_, marks creation, so a window that came back as 0 is not created
  // again.
  if (!handleCreated_) {
    handleCreated_ = true;
    handle_ = CreateWindow("TApplication", title_, 0,
                           [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
                             return WindowProc(hwnd, msg, wParam, lParam);
                           });
  }
  return handle_;
}

void TApplication::SetHandle(HWND handle) {
  handleCreated_ = true;
  handle_ = handle;
}

void TApplication::SetTitle(std::string title) {
  title_ = std::move(title);
  if (handleCreated_ && handle_ != 0) SetWindowText(handle_, title_);
  if (OnTitleChanged) OnTitleChanged(title_);
}

int TApplication::HookMainWindow(TWindowHook hook) {
  // Creates the window first, so a hook added before Initialize still sees its messages.
  Handle();
  hooks_[nextHookId_] = std::move(hook);
  // Ids start at 1 and only grow, so a removed id is never handed out again.
  return nextHookId_++;
}

void TApplication::UnhookMainWindow(int hookId) { hooks_.erase(hookId); }

LRESULT TApplication::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage message{msg, wParam, lParam, 0};
  // Newest first; a hook may remove itself or others while it runs.
  std::vector<int> ids;
  // Ids are collected newest first because later hooks get higher ids.
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) ids.push_back(it->first);
  for (int id : ids) {
    auto it = hooks_.find(id);
    if (it == hooks_.end()) continue;
    // Copied, so a hook that unhooks itself is not destroyed while it runs.
    const TWindowHook hook = it->second;
    if (hook(message)) return message.Result;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

void TApplication::Minimize() {
  ShowWindow(Handle(), SW_MINIMIZE);
  if (OnMinimize) OnMinimize();
}

void TApplication::Restore() {
  ShowWindow(Handle(), SW_RESTORE);
  if (OnRestore) OnRestore();
}

void TApplication::BringToFront() {
  ++bringToFrontCount_;
  if (OnBringToFront) OnBringToFront();
}

void TApplication::Terminate() {
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::HandleException(const void* sender, const std::exception& error) {
  // If OnException itself throws, the catch falls back to stderr, so this overload never throws.
  try {
    if (OnException) {
      OnException(sender, error);
      return;
    }
  } catch (...) {
    // falls through to the plain report
  }
  std::fprintf(stderr, "%s\n", error.what());
}

void TApplication::HandleException(const void* sender, std::exception_ptr error) {
  try {
    // Rethrown to recover the type; anything not derived from std::exception is reported as a
    // runtime_error.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    HandleException(sender, e);
  } catch (...) {
    HandleException(sender, std::runtime_error("unknown exception"));
  }
}

int TApplication::AddTimer(int intervalMs, TTimerCallback callback) {
  // Intervals below 1 are raised to 1, so AddTimer(0, f) is first due 1 ms from now.
  const int interval = intervalMs < 1 ? 1 : intervalMs;
  timers_[nextTimerId_] = Timer{interval, std::chrono::steady_clock::now() + std::chrono::milliseconds(interval),
                                std::move(callback)};
  return nextTimerId_++;
}

void TApplication::RemoveTimer(int timerId) { timers_.erase(timerId); }

int TApplication::AddWatch(int fd, short events, TWatchCallback callback) {
  watches_[nextWatchId_] = Watch{fd, events, std::move(callback)};
  return nextWatchId_++;
}


std::vector<TApplication::PollEntry> TApplication::PollDescriptors() const {
  std::vector<PollEntry> entries{{MessageQueueWaitDescriptor(), POLLIN}};
  for (const auto& [id, watch] : watches_) entries.push_back({watch.fd, watch.events});
  return entries;
}

std::optional<std::chrono::steady_clock::time_point> TApplication::NextTimerDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [id, timer] : timers_)
    if (!next || timer.due < *next) next = timer.due;
  return next;
}

bool TApplication::HasReadyWork() const {
  if (MessageQueueHasPending()) return true;
  const auto next = NextTimerDeadline();
  return next && *next <= std::chrono::steady_clock::now();
}

void TApplication::RunDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<int> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    // Rescheduled from now, not from the old deadline, so a late timer fires once instead of
    // catching up. For example, a 5 ms timer checked 12 ms late fires once and is next due 5 ms
    // later.
    it->second.due = now + std::chrono::milliseconds(it->second.intervalMs);
    // Copied before the call, so the callback may remove its own timer.
    const TTimerCallback callback = it->second.callback;
    try {
      callback();
    } catch (...) {
      HandleException(this, std::current_exception());
    }
  }
}

void TApplication::RunReadyWatches(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  for (const auto& [id, watch] : watches_) {
    fds.push_back(pollfd{watch.fd, watch.events, 0});
    ids.push_back(id);
  }
  // Returns at once when there are no watches, when poll fails or when nothing is ready;
  // ProcessMessages passes 0 so it never waits.
  if (fds.empty() || poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    // Both the id and the map lookup are checked, since an earlier callback in this round may have
    // removed this watch.
    if (!fds[i].revents) continue;
    auto it = watches_.find(ids[i]);
    if (it == watches_.end()) continue;
    const TWatchCallback callback = it->second.callback;
    try {
      callback(fds[i].fd, fds[i].revents);
    } catch (...) {
      HandleException(this, std::current_exception());
    }
  }
}

void TApplication::DrainQueue() {
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      terminated_ = true;  // ExitCode stays as the program set it
      return;
    }
    TranslateMessage(&msg);
    try {
      DispatchMessage(&msg);
    } catch (...) {
      HandleException(this, std::current_exception());
    }
  }
}

void TApplication::ProcessMessages() {
  DrainQueue();
  RunReadyWatches(0);
  RunDueTimers();
}

void TApplication::Run() {
  Handle();
  while (!terminated_) {
    ProcessMessages();
    if (terminated_) break;
    // When a message is pending or a timer is due, the loop goes straight back round without
    // waiting.
    if (HasReadyWork()) continue;
    std::vector<pollfd> fds;
    for (const auto& entry : PollDescriptors()) fds.push_back(pollfd{entry.fd, entry.events, 0});
    int timeoutMs = -1;
    if (const auto next = NextTimerDeadline()) {
      // Rounded up so the loop does not wake just before the deadline and spin; for example, 2.3
      // ms left gives 3. Past deadlines give 0, and the value is clamped to fit an int.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now()).count();
      timeoutMs = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    // With no timers the timeout stays -1 and poll waits until a descriptor is ready. Its result
    // is ignored, because the next round checks everything anyway.
    poll(fds.data(), fds.size(), timeoutMs);
  }
}

namespace {

std::atomic<TApplication*> theApplication{nullptr};

}  // namespace

TApplication* Application() {
  if (TApplication* existing = theApplication.load(std::memory_order_acquire)) return existing;
  auto made = std::make_unique<TApplication>();
  TApplication* expected = nullptr;
  // Of two threads that make one at once, the first to publish it wins; the other's is freed.
  if (theApplication.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
  return expected;
}

// Clears the pointer as it deletes, so the next Application() builds a fresh object.
void FreeApplication() { delete theApplication.exchange(nullptr, std::memory_order_acq_rel); }
