#pragma once
// Runs independent jobs on worker threads and hands their results back in submission order.
// `produce` (calling thread) fills the next job and answers false when there is none; `work`
// (any worker) transforms it; `consume` (calling thread) takes the results in order and answers
// false to stop early. At most `maxInFlight` jobs (at least one) are between `produce` and
// `consume` at any time, and no more job objects than that are ever made: the caller sizes the
// limit from what one job's buffers hold, which bounds the memory of a run.
// Jobs are reused: `produce` must set every field that `work` and `consume` read.
// An exception thrown by `work` is rethrown on the calling thread when its job's turn comes;
// the workers are always stopped and joined before Run returns or throws.
// With `callerWorks`, the calling thread runs queued jobs itself while it waits for the next
// result; without, it only produces and consumes, so that producing never waits for a job of
// its own (the right choice when `produce` is cheap and the workers cover the cores).

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

template <typename Job>
class TOrderedPipeline {
 public:
  template <typename Produce, typename Work, typename Consume>
  static void Run(unsigned workers, size_t maxInFlight, Produce&& produce, Work&& work, Consume&& consume,
                  bool callerWorks = true) {
    if (workers <= 1 || maxInFlight <= 1) {
      Job job;  // one job, reused: its buffers keep their capacity from block to block
      for (;;) {
        if (!produce(job)) return;
        work(job);
        if (!consume(job)) return;
      }
    }
    TOrderedPipeline pipeline;
    pipeline.Start(workers, work);
    const size_t limit = maxInFlight;
    uint64_t submitted = 0, consumed = 0;
    bool producing = true;
    std::vector<std::unique_ptr<Slot>> spare;
    for (;;) {
      while (producing && submitted - consumed < limit) {
        std::unique_ptr<Slot> job;
        if (spare.empty()) {
          job = std::make_unique<Slot>();
        } else {
          job = std::move(spare.back());
          spare.pop_back();
        }
        if (!produce(job->job)) {
          producing = false;
          break;
        }
        job->index = submitted++;
        job->error = nullptr;
        pipeline.Submit(std::move(job));
      }
      if (submitted == consumed) return;
      std::unique_ptr<Slot> slot = pipeline.Take(consumed++, work, callerWorks);
      if (slot->error) std::rethrow_exception(slot->error);
      if (!consume(slot->job)) return;
      // Finished jobs are handed to `produce` again, so that their buffers are reused rather
      // than freed and mapped anew (which costs page faults and cross-CPU TLB flushes).
      spare.push_back(std::move(slot));
    }
  }

 private:
  struct Slot {
    Job job;
    uint64_t index = 0;
    std::exception_ptr error;
  };

  TOrderedPipeline() = default;
  ~TOrderedPipeline() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
      queue_.clear();
    }
    workAvailable_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  template <typename Work>
  void Start(unsigned workers, Work& work) {
    for (unsigned i = 0; i < workers; ++i) {
      threads_.emplace_back([this, &work] {
        for (;;) {
          std::unique_ptr<Slot> slot;
          {
            std::unique_lock<std::mutex> guard(lock_);
            workAvailable_.wait(guard, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            slot = std::move(queue_.front());
            queue_.pop_front();
          }
          try {
            work(slot->job);
          } catch (...) {
            slot->error = std::current_exception();
          }
          {
            std::lock_guard<std::mutex> guard(lock_);
            done_[slot->index] = std::move(slot);
          }
          resultAvailable_.notify_all();
        }
      });
    }
  }

  void Submit(std::unique_ptr<Slot> slot) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_back(std::move(slot));
    }
    workAvailable_.notify_one();
  }

  // Waits for the result of job `index`. With callerWorks, while it is not there and jobs are
  // still queued, the calling thread runs queued jobs itself: it never idles while there is
  // work, which keeps the pipeline at least as fast as one thread when the machine's cores are
  // busy elsewhere.
  template <typename Work>
  std::unique_ptr<Slot> Take(uint64_t index, Work& work, bool callerWorks) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      if (done_.count(index) != 0) {
        auto node = done_.extract(index);
        return std::move(node.mapped());
      }
      if (queue_.empty() || !callerWorks) {
        resultAvailable_.wait(guard, [&] { return done_.count(index) != 0; });
        continue;
      }
      std::unique_ptr<Slot> slot = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      try {
        work(slot->job);
      } catch (...) {
        slot->error = std::current_exception();
      }
      guard.lock();
      done_[slot->index] = std::move(slot);
    }
  }

  std::mutex lock_;
  std::condition_variable workAvailable_, resultAvailable_;
  std::deque<std::unique_ptr<Slot>> queue_;
  std::map<uint64_t, std::unique_ptr<Slot>> done_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};
