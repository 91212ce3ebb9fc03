#pragma once
// Work of rows done on worker threads while the rows are finished strictly in the order they were
// added, on the caller's thread. A row's work (writing one file) may run beside other rows'
// work; its finish (reports, the rename that makes the file visible, the count) runs only after
// every earlier row has finished, so that what others see happens in row order.
//
// Memory: a row announces the bytes it holds until it is finished; Add waits, finishing rows,
// while the rows in flight would exceed the budget (a row larger than the budget runs alone).
//
// Errors: a work's exception is handed to its row's finish. The first finish that throws ends
// the sequence: later rows are abandoned (their finish never runs; their work is not started,
// or is waited for when running) and the exception reaches the caller of Add or FinishAll.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TOrderedRowWork {
 public:
  using TWork = std::function<void()>;
  using TFinish = std::function<void(std::exception_ptr workError)>;

  // workers 0 runs every work on the caller's thread, at once in Add.
  TOrderedRowWork(unsigned workers, uint64_t memoryBudget, size_t maxRowsInFlight);
  // Abandons the rows not yet finished (see Errors); never throws.
  ~TOrderedRowWork();
  TOrderedRowWork(const TOrderedRowWork&) = delete;
  TOrderedRowWork& operator=(const TOrderedRowWork&) = delete;

  // A row with work (empty: nothing to do but its finish) and the bytes it holds until finished.
  void Add(TWork work, TFinish finish, uint64_t bytes);
  // Finishes the leading rows whose work is done, without waiting.
  void FinishReady();
  // Waits for every row and finishes it. After a failed finish it does nothing.
  void FinishAll();
  bool Empty() const { return rows_.empty(); }
  // Whether a finish has thrown.
  bool Failed() const { return failed_; }

 private:
  struct Row {
    TWork work;
    TFinish finish;
    uint64_t bytes = 0;
    bool started = false;
    bool done = false;
    std::exception_ptr error;
  };
  void Work();
  // Finishes the head row, waiting for its work when `wait`; answers whether it finished one.
  bool FinishHead(bool wait);
  void Abandon();

  uint64_t budget_;
  size_t maxRows_;
  uint64_t bytesInFlight_ = 0;
  bool failed_ = false;
  std::deque<std::shared_ptr<Row>> rows_;     // caller's view: not yet finished, in order
  std::deque<std::shared_ptr<Row>> pending_;  // workers' queue: not yet started
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};
