/*
 * Runs work on background threads and routes their calls to the main thread. A worker hands a
 * function to Synchronize(), which queues it and blocks; the main thread runs queued work in
 * CheckSynchronize() and hands back any exception to the waiting worker. Base threads register in
 * a global list, start on a std::thread after construction and are joined by WaitFor(), which
 * keeps draining the queue meanwhile. Progress threads buffer frequent progress messages and
 * deliver them to the listener on the main thread at most about every 500 ms. Connection threads
 * watch their connection and terminate when it is freed.
 */
#include "database/connection/ibdac_thread.h"

#include <algorithm>
#include <chrono>
#include <deque>

namespace {

// Captured during static initialization, so the "main" thread is whichever thread initializes this
// unit's globals.
const std::thread::id g_mainThread = std::this_thread::get_id();

// Lives on the waiting worker's stack. done is read and written only under g_syncMutex, and the
// worker waits for it before the request goes out of scope.
struct SyncRequest {
  const std::function<void()>* work;
  std::exception_ptr error;
  bool done = false;
};

std::mutex g_syncMutex;
std::condition_variable g_syncQueued;
std::condition_variable g_syncDone;
std::deque<SyncRequest*> g_syncQueue;

std::mutex g_threadListMutex;
std::vector<THIBDACBaseThread*> g_threadList;

// Widens bool, int32_t and int64_t to int64_t (true becomes 1); any other alternative returns
// false.
bool NumberOf(const THDBVariant& v, int64_t& out) {
  if (const bool* b = std::get_if<bool>(&v)) {
    out = *b ? 1 : 0;
    return true;
  }
  if (const int32_t* i = std::get_if<int32_t>(&v)) {
    out = *i;
    return true;
  }
  if (const int64_t* l = std::get_if<int64_t>(&v)) {
    out = *l;
    return true;
  }
  return false;
}

// Numbers compare by value across alternatives, so int32_t 5 equals int64_t 5 and true equals 1.
// Other values fall back to the variant's ==, which also needs the same alternative.
bool VariantsEqual(const THDBVariant& a, const THDBVariant& b) {
  int64_t x = 0;
  int64_t y = 0;
  if (NumberOf(a, x) && NumberOf(b, y)) return x == y;
  return a == b;
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == g_mainThread; }

void Synchronize(const std::function<void()>& work) {
  // The main thread runs the work directly, because waiting for its own queue would never end.
  if (IsMainThread()) {
    work();
    return;
  }
  SyncRequest request{&work, nullptr, false};
  {
    std::lock_guard lock(g_syncMutex);
    g_syncQueue.push_back(&request);
  }
  // Notified after the lock is released, so the woken main thread can take it at once.
  g_syncQueued.notify_all();
  std::unique_lock lock(g_syncMutex);
  g_syncDone.wait(lock, [&] { return request.done; });
  // An exception thrown by the work on the main thread reaches the calling worker.
  if (request.error) std::rethrow_exception(request.error);
}

bool CheckSynchronize(int timeoutMs) {
  std::unique_lock lock(g_syncMutex);
  // Waits only when nothing is queued, and only for a positive timeout; zero just drains what is
  // already there.
  if (g_syncQueue.empty() && timeoutMs > 0)
    g_syncQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_syncQueue.empty(); });
  bool ran = false;
  while (!g_syncQueue.empty()) {
    SyncRequest* request = g_syncQueue.front();
    g_syncQueue.pop_front();
    // The work runs without the lock, so other workers can queue requests while it runs.
    lock.unlock();
    try {
      (*request->work)();
    } catch (...) {
      request->error = std::current_exception();
    }
    lock.lock();
    // done is set under the lock before the notify, so a waiting worker cannot miss it.
    request->done = true;
    ran = true;
    g_syncDone.notify_all();
  }
  return ran;
}

uint32_t GetTickCount() {
  // The count is cut to 32 bits and wraps; SendMsgBuffer compares ticks with that in mind.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

// --- messages -----------------------------------------------------------------------------------

bool THIBDACProgressMsg::IsEqual(const THIBDACProgressMsg* AValue) const {
  // A null message never matches; otherwise kind, data (numbers by value) and text must all be
  // equal.
  if (!AValue || AValue->Kind != Kind) return false;
  if (!VariantsEqual(Data, AValue->Data)) return false;
  return Msg == AValue->Msg;
}

THIBDACProgressMsgBuffer::~THIBDACProgressMsgBuffer() {
  std::lock_guard lock(lock_);
  list_.clear();
}

void THIBDACProgressMsgBuffer::Add(std::unique_ptr<THIBDACProgressMsg> AItem) {
  std::lock_guard lock(lock_);
  // A progress message equal to the last one buffered is dropped; other kinds are always kept.
  if (AItem->Kind == THDBProgressKind::pkProgress && AItem->IsEqual(LastMessage())) return;
  list_.push_back(std::move(AItem));
}

// Returns the list with the mutex still held; each call needs a matching UnlockList().
std::vector<std::unique_ptr<THIBDACProgressMsg>>& THIBDACProgressMsgBuffer::LockList() {
  lock_.lock();
  return list_;
}

void THIBDACProgressMsgBuffer::UnlockList() { lock_.unlock(); }

// Expects the caller to hold the mutex, as Add does.
THIBDACProgressMsg* THIBDACProgressMsgBuffer::LastMessage() { return list_.empty() ? nullptr : list_.back().get(); }

// --- notify components --------------------------------------------------------------------------

THIBDACConnectionThreadNotifyComponent::~THIBDACConnectionThreadNotifyComponent() { Unwatch(); }

THIBDACConnectionThread* THIBDACConnectionThreadNotifyComponent::FBDBThread() const {
  return static_cast<THIBDACConnectionThread*>(FThread);
}

TIBCConnection* THIBDACConnectionThreadNotifyComponent::Connection() const {
  return FThread ? FBDBThread()->Connection() : nullptr;
}

// The old connection stops being watched before the new one is, and a thread without a connection
// is not watched.
void THIBDACConnectionThreadNotifyComponent::SetFBDBThread(THIBDACConnectionThread* AValue) {
  if (AValue == FThread) return;
  Unwatch();
  if (AValue && AValue->Connection()) Watch(AValue->Connection());
  FThread = AValue;
}

void THIBDACConnectionThreadNotifyComponent::Watch(TIBCConnection* connection) {
  watched_ = connection;
  // When the connection is freed, the thread is told to stop and loses its connection pointer, and
  // this registration is removed, so Unwatch later does nothing.
  watchId_ = connection->AddFreeNotification([this](TIBCConnection* freed) {
    if (THIBDACConnectionThread* thread = FBDBThread()) {
      thread->Terminate();
      thread->FConnection = nullptr;
    }
    freed->RemoveFreeNotification(watchId_);
    watched_ = nullptr;
    watchId_ = 0;
  });
}

void THIBDACConnectionThreadNotifyComponent::Unwatch() {
  if (watched_) watched_->RemoveFreeNotification(watchId_);
  watched_ = nullptr;
  watchId_ = 0;
}

// --- threads ------------------------------------------------------------------------------------

THIBDACBaseThread::THIBDACBaseThread(bool CreateSuspended) : createSuspended_(CreateSuspended) {}

// The thread leaves the list first, so ThreadList() no longer returns it while it is stopping.
THIBDACBaseThread::~THIBDACBaseThread() {
  {
    std::lock_guard lock(g_threadListMutex);
    std::erase(g_threadList, this);
  }
  StopAndJoin();
  FNotifyComponent.reset();
}

// The notify component is created and the thread registered before Start(), so the body never runs
// without them.
void THIBDACBaseThread::AfterConstruction() {
  CreateNotifyComponent();
  {
    std::lock_guard lock(g_threadListMutex);
    g_threadList.push_back(this);
  }
  if (!createSuspended_) Start();
}

void THIBDACBaseThread::Start() {
  // exchange makes any call after the first do nothing.
  if (started_.exchange(true)) return;
  thread_ = std::thread([this] { Run(); });
}

// An exception from Execute is kept in fatalException_. One from DoTerminate is dropped. finished_
// is set last, and WaitFor polls it.
void THIBDACBaseThread::Run() {
  try {
    Execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  finished_ = true;
}

void THIBDACBaseThread::Terminate() {
  terminated_ = true;
  TerminatedSet();
}

// On the main thread, queued work is run in 10 ms slices until the body ends, because the body may
// be blocked in Synchronize waiting for the main thread, and a plain join would then never return.
void THIBDACBaseThread::WaitFor() {
  if (!thread_.joinable()) return;
  if (IsMainThread()) {
    while (!finished_.load()) CheckSynchronize(10);
  }
  thread_.join();
}

void THIBDACBaseThread::StopAndJoin() {
  Terminate();
  WaitFor();
}

std::vector<THIBDACBaseThread*> THIBDACBaseThread::ThreadList() {
  std::lock_guard lock(g_threadListMutex);
  return g_threadList;
}

// --- progress thread ----------------------------------------------------------------------------

THIBDACProgressThread::THIBDACProgressThread(bool CreateSuspended, IHDBProgress* ACBProgress)
    : THIBDACBaseThread(CreateSuspended),
      THDBInterfacedObject(false),
      FCBProgress(ACBProgress),
      FCurrentMsgBuffer(std::make_unique<THIBDACProgressMsgBuffer>()) {}

THIBDACProgressThread::~THIBDACProgressThread() {
  // The body may still report: it must end before the buffer and the listener go.
  StopAndJoin();
  FCurrentMsgBuffer.reset();
  FCBProgress.reset();
}

// With no listener, work goes on (true). The main thread flushes the buffer and calls the listener
// directly. On a worker, kinds up to pkMsgProgress are buffered and the result is only whether
// work was aborted. Any later kind first flushes the buffer, so order is kept, then waits for the
// listener's own answer.
bool THIBDACProgressThread::ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  if (!FCBProgress) return true;
  if (IsMainThread()) {
    SendMsgBuffer(0);
    return FCBProgress->ShowProgress(AKind, AData, AMsg);
  }
  if (AKind <= THDBProgressKind::pkMsgProgress) {
    FCurrentFBDBKind = AKind;
    FCurrentFBDBData = AData;
    FCurrentFBDBMsg = AMsg;
    AddMsgToBuffer(AKind, AData, AMsg);
    return !IsAborted();
  }
  Synchronize([this] { DeliverMsgBuffer(); });
  FCurrentFBDBKind = AKind;
  FCurrentFBDBData = AData;
  FCurrentFBDBMsg = AMsg;
  Synchronize([this] { DeliverCurrentMsg(); });
  return FCurrentFBDBProgressResult.load();
}

bool THIBDACProgressThread::AddMsgToBuffer(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) {
  FCurrentMsgBuffer->Add(std::make_unique<THIBDACProgressMsg>(AKind, AData, AMsg));
  // The buffer goes to the listener only when 500 ms or more have passed since the last delivery.
  SendMsgBuffer(500);
  return FCurrentFBDBProgressResult.load();
}

bool THIBDACProgressThread::SendMsgBuffer(uint32_t AMS) {
  if (AMS != 0) {
    // The unsigned difference is taken as signed and its size compared, so a tick wrap still gives
    // a small gap: last 4294967000 and now 200 give 496, which is under 500.
    const auto distance = static_cast<int32_t>(GetTickCount() - FLastMsgBufferSend.load());
    if (static_cast<uint32_t>(distance < 0 ? -static_cast<int64_t>(distance) : distance) < AMS) return false;
  }
  if (IsMainThread())
    DeliverMsgBuffer();
  else
    Synchronize([this] { DeliverMsgBuffer(); });
  return true;
}

void THIBDACProgressThread::DeliverMsgBuffer() {
  // The time is stamped before the listener check, so throttling still works with no listener.
  FLastMsgBufferSend = GetTickCount();
  if (!FCBProgress) return;
  // The buffer stays locked while the listener runs, so a worker's Add waits until delivery ends.
  // The result kept is the one for the last message delivered.
  auto& list = FCurrentMsgBuffer->LockList();
  try {
    while (!list.empty()) {
      std::unique_ptr<THIBDACProgressMsg> message = std::move(list.front());
      list.erase(list.begin());
      FCurrentFBDBProgressResult = FCBProgress->ShowProgress(message->Kind, message->Data, message->Msg);
    }
  } catch (...) {
    FCurrentMsgBuffer->UnlockList();
    throw;
  }
  FCurrentMsgBuffer->UnlockList();
}

void THIBDACProgressThread::DeliverCurrentMsg() {
  if (FCBProgress) FCurrentFBDBProgressResult = FCBProgress->ShowProgress(FCurrentFBDBKind, FCurrentFBDBData, FCurrentFBDBMsg);
}

// --- connection thread --------------------------------------------------------------------------

THIBDACConnectionThread::THIBDACConnectionThread(bool CreateSuspended, TIBCConnection* AConnection,
                                                 IHDBProgress* ACBProgress)
    : THIBDACProgressThread(CreateSuspended, ACBProgress), FConnection(AConnection) {}

THIBDACConnectionThread::~THIBDACConnectionThread() {
  // The body is stopped before the component goes, since the component's callback reaches into
  // this thread.
  StopAndJoin();
  FNotifyComponent.reset();
}

void THIBDACConnectionThread::CreateNotifyComponent() {
  auto component = std::make_unique<THIBDACConnectionThreadNotifyComponent>();
  // The component watches this thread's connection, so freeing the connection terminates the
  // thread.
  component->SetFBDBThread(this);
  FNotifyComponent = std::move(component);
}
