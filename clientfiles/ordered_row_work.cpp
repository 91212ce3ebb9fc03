/*
 * Runs row work on worker threads, which take rows from pending_, while the caller's thread
 * finishes rows from the head of rows_, one by one in order. mutex_ guards pending_, stop_ and
 * each row's started, done and error. wake_ wakes the workers, and done_ tells waiters that a work
 * has ended. Only the caller's thread touches rows_, bytesInFlight_ and failed_.
 */
#include "clientfiles/ordered_row_work.h"

TOrderedRowWork::TOrderedRowWork(unsigned workers, uint64_t memoryBudget, size_t maxRowsInFlight)
    : budget_(memoryBudget), maxRows_(maxRowsInFlight < 1 ? 1 : maxRowsInFlight) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

TOrderedRowWork::~TOrderedRowWork() {
  Abandon();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TOrderedRowWork::Work() {
  for (;;) {
    std::shared_ptr<Row> row;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      // After stop_ is set, a worker still takes what pending_ holds and returns only once it is
      // empty.
      if (pending_.empty()) return;
      row = pending_.front();
      pending_.pop_front();
      row->started = true;
    }
    std::exception_ptr error;
    try {
      row->work();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      row->error = error;
      row->done = true;
    }
    done_.notify_all();
  }
}

void TOrderedRowWork::Add(TWork work, TFinish finish, uint64_t bytes) {
  if (failed_) return;
  FinishReady();
  while (!rows_.empty() && (rows_.size() >= maxRows_ || bytesInFlight_ + bytes > budget_)) FinishHead(true);
  auto row = std::make_shared<Row>();
  row->work = std::move(work);
  row->finish = std::move(finish);
  row->bytes = bytes;
  bytesInFlight_ += bytes;
  if (!row->work) {
    row->done = true;
  } else if (workers_.empty()) {
    try {
      row->work();
    } catch (...) {
      row->error = std::current_exception();
    }
    row->done = true;
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(row);
    }
    wake_.notify_one();
  }
  rows_.push_back(std::move(row));
  FinishReady();
}

void TOrderedRowWork::FinishReady() {
  while (!failed_ && FinishHead(false)) {
  }
}

void TOrderedRowWork::FinishAll() {
  while (!failed_ && FinishHead(true)) {
  }
}

bool TOrderedRowWork::FinishHead(bool wait) {
  if (rows_.empty()) return false;
  std::shared_ptr<Row> row = rows_.front();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!row->done && !wait) return false;
    done_.wait(lock, [&] { return row->done; });
  }
  rows_.pop_front();
  bytesInFlight_ -= row->bytes;
  try {
    row->finish(row->error);
  } catch (...) {
    // failed_ stays set after the rethrow, so later calls to Add, FinishReady and FinishAll do
    // nothing.
    failed_ = true;
    Abandon();
    throw;
  }
  return true;
}

void TOrderedRowWork::Abandon() {
  std::unique_lock<std::mutex> lock(mutex_);
  pending_.clear();
  // Running work may still use what its row holds.
  done_.wait(lock, [&] {
    for (const auto& row : rows_)
      if (row->started && !row->done) return false;
    return true;
  });
  lock.unlock();
  rows_.clear();
  bytesInFlight_ = 0;
}
