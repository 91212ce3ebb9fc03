#pragma once
// Base classes for threads that do database work in the background and report progress to an
// IHDBProgress listener living in the main thread.
//
// Ordinary reports (pkMsg, pkProgress, pkMsgProgress) are buffered under a lock and handed to the
// main thread at most every 500 ms; a run of equal pkProgress reports collapses to one while they
// wait. Every other kind is handed over at once, after the buffer, and the thread waits for the
// listener's answer. The main thread receives the work through CheckSynchronize, which its
// message loop calls (and which WaitFor calls while the main thread waits for a thread).
//
// Construction: create threads with NewThread<T>(...), which runs AfterConstruction once the
// object is complete (notify component, registration in the thread list, start unless suspended);
// a virtual call from a base-class constructor would not reach the derived class.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/interfaced_object.h"
#include "platform/base/progress.h"
#include "platform/fb/connection.h"

// --- main-thread synchronisation --------------------------------------------------------------

// The main thread is the one that ran this code's static initialisation: the thread that loaded
// the program, or the library that holds it.
bool IsMainThread();
// Runs `work` in the main thread and waits for it; an exception of `work` is raised in the caller.
// Called in the main thread, it runs `work` directly.
void Synchronize(const std::function<void()>& work);
// Main thread: runs the waiting synchronised work, waiting up to timeoutMs for some to arrive.
// Answers whether any ran.
bool CheckSynchronize(int timeoutMs = 0);

// Milliseconds of a monotonic clock, wrapping at 32 bits.
uint32_t GetTickCount();

// --- messages and their buffer ------------------------------------------------------------------

class THIBDACProgressMsg {
 public:
  THIBDACProgressMsg(THDBProgressKind AKind, THDBVariant AData, std::string AMsg)
      : Kind(AKind), Data(std::move(AData)), Msg(std::move(AMsg)) {}
  // Same kind, equal data (numbers by value) and the same text.
  bool IsEqual(const THIBDACProgressMsg* AValue) const;

  THDBProgressKind Kind;
  THDBVariant Data;
  std::string Msg;
};

class THIBDACProgressMsgBuffer {
 public:
  THIBDACProgressMsgBuffer() = default;
  ~THIBDACProgressMsgBuffer();
  THIBDACProgressMsgBuffer(const THIBDACProgressMsgBuffer&) = delete;
  THIBDACProgressMsgBuffer& operator=(const THIBDACProgressMsgBuffer&) = delete;

  // Under the lock: a pkProgress message equal to the last waiting one is discarded, every other
  // message appended.
  void Add(std::unique_ptr<THIBDACProgressMsg> AItem);
  // Takes the (re-entrant) lock and gives the list; UnlockList releases it.
  std::vector<std::unique_ptr<THIBDACProgressMsg>>& LockList();
  void UnlockList();

 private:
  THIBDACProgressMsg* LastMessage();
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<THIBDACProgressMsg>> list_;
};

// --- threads ------------------------------------------------------------------------------------

class THIBDACBaseThread;
class THIBDACConnectionThread;

class THIBDACBaseThreadNotifyComponent {
 public:
  virtual ~THIBDACBaseThreadNotifyComponent() = default;

 protected:
  THIBDACBaseThread* FThread = nullptr;
};

class THIBDACConnectionThreadNotifyComponent : public THIBDACBaseThreadNotifyComponent {
 public:
  ~THIBDACConnectionThreadNotifyComponent() override;
  THIBDACConnectionThread* FBDBThread() const;
  // Stops watching the current thread's connection and watches the new one's.
  void SetFBDBThread(THIBDACConnectionThread* AValue);
  TIBCConnection* Connection() const;

 private:
  void Watch(TIBCConnection* connection);
  void Unwatch();
  TIBCConnection* watched_ = nullptr;
  int watchId_ = 0;
};

class THIBDACBaseThread {
 public:
  explicit THIBDACBaseThread(bool CreateSuspended);
  // Removed from the thread list; the notify component freed; the thread asked to end and joined.
  virtual ~THIBDACBaseThread();
  THIBDACBaseThread(const THIBDACBaseThread&) = delete;
  THIBDACBaseThread& operator=(const THIBDACBaseThread&) = delete;

  // Creates the notify component, registers the thread and starts it unless created suspended.
  virtual void AfterConstruction();
  // Starts a suspended thread (once).
  void Start();
  // Asks the body to stop (it polls Terminated()).
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  // The exception that ended the body, or none; to be read once Finished() (after WaitFor).
  std::exception_ptr FatalException() const { return fatalException_; }
  // Waits until the body has ended; in the main thread it keeps serving Synchronize meanwhile.
  void WaitFor();
  // Every living thread, in creation order.
  static std::vector<THIBDACBaseThread*> ThreadList();

 protected:
  virtual void DoTerminate() {}
  virtual void TerminatedSet() {}
  virtual void Execute() = 0;
  virtual void ShutdownThread() {}
  virtual void CreateNotifyComponent() = 0;
  // Terminate and WaitFor; every destructor of a class with a body calls it first, so that the
  // body never runs on a half-destroyed object.
  void StopAndJoin();

  std::unique_ptr<THIBDACBaseThreadNotifyComponent> FNotifyComponent;

 private:
  void Run();
  bool createSuspended_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  std::exception_ptr fatalException_;  // written by the thread before finished_
  std::thread thread_;
};

template <typename T, typename... Args>
std::unique_ptr<T> NewThread(Args&&... args) {
  auto thread = std::make_unique<T>(std::forward<Args>(args)...);
  thread->AfterConstruction();
  return thread;
}

class THIBDACProgressThread : public THIBDACBaseThread, public THDBInterfacedObject, public IHDBProgress {
 public:
  THIBDACProgressThread(bool CreateSuspended, IHDBProgress* ACBProgress);
  // Joins the thread before the buffer and the listener reference go.
  ~THIBDACProgressThread() override;

  bool ShowProgress(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg) override;
  bool IsAborted() override { return !FCurrentFBDBProgressResult.load(); }

  bool AddMsgToBuffer(THDBProgressKind AKind, const THDBVariant& AData, const std::string& AMsg);
  bool SendMsgBuffer(uint32_t AMS);

 protected:
  // Main thread only.
  void DeliverMsgBuffer();
  void DeliverCurrentMsg();

  IHDBProgressPtr FCBProgress;
  THDBProgressKind FCurrentFBDBKind = THDBProgressKind::pkMsg;
  THDBVariant FCurrentFBDBData;
  std::string FCurrentFBDBMsg;
  std::atomic<bool> FCurrentFBDBProgressResult{true};
  std::string FCurrentErrorMsg;
  std::unique_ptr<THIBDACProgressMsgBuffer> FCurrentMsgBuffer;
  std::atomic<uint32_t> FLastMsgBufferSend{0};
  int32_t FRefCount = 0;
};

class THIBDACConnectionThread : public THIBDACProgressThread {
 public:
  THIBDACConnectionThread(bool CreateSuspended, TIBCConnection* AConnection, IHDBProgress* ACBProgress);
  ~THIBDACConnectionThread() override;
  TIBCConnection* Connection() const { return FConnection.load(); }

 protected:
  void CreateNotifyComponent() override;

 private:
  friend class THIBDACConnectionThreadNotifyComponent;
  std::atomic<TIBCConnection*> FConnection;
};

// Creates a thread of a class derived from THIBDACConnectionThread (a class reference).
using THIBDACConnectionThreadClass =
    std::function<std::unique_ptr<THIBDACConnectionThread>(bool CreateSuspended, TIBCConnection*, IHDBProgress*)>;
