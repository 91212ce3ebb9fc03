/*
 * Worker threads take indexes in list order from a shared counter under the mutex and hash each
 * file outside the lock. Each worker publishes its whole entry under the lock and wakes every
 * waiter. Take blocks on the condition variable until its index is done, then hands out the digest
 * only when the caller's descriptor still stats like the file before hashing. The destructor sets
 * stop, so workers quit after their current file, and then joins them.
 */
#include "clientfiles/digest_prefetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

// Change time also catches metadata edits. A file renamed over the path has a new inode, so it
// never matches.
bool SameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

TDigestPrefetch::TDigestPrefetch(std::vector<std::string> paths, unsigned threads)
    : paths_(std::move(paths)), entries_(paths_.size()) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Capped at the number of paths, so 4 paths with 8 threads start 4 workers, and an empty list
  // starts none.
  threads = static_cast<unsigned>(std::min<size_t>(threads, paths_.size()));
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

TDigestPrefetch::~TDigestPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  for (std::thread& worker : workers_) worker.join();
}

void TDigestPrefetch::Work() {
  for (;;) {
    size_t index;
    {
      std::lock_guard lock(mutex_);
      // After stop, the unclaimed entries stay not done.
      if (stop_ || next_ >= paths_.size()) return;
      index = next_++;
    }
    // Built locally and copied in under the lock, so Take never reads a half-written entry.
    Entry result;
    Hash(index, result);
    result.done = true;
    {
      std::lock_guard lock(mutex_);
      entries_[index] = result;
    }
    // notify_all, because waiters for different indexes share one condition variable.
    ready_.notify_all();
  }
}

void TDigestPrefetch::Hash(size_t index, Entry& result) const {
  const std::string& path = paths_[index];
  if (path.empty()) return;
  // O_NONBLOCK keeps an open of a FIFO from hanging; the S_ISREG check then skips it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat before {}, after {};
  try {
    if (fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
      result.digest = Sha512OfFile(fd, path);
      // Valid only when the stat after reading equals the one before, so a file written during the
      // read is not trusted.
      result.valid = fstat(fd, &after) == 0 && SameFileState(before, after);
      result.identity = before;
    }
  } catch (...) {
    // An exception from hashing leaves the entry invalid instead of escaping the thread.
    result.valid = false;
  }
  close(fd);
}

std::optional<TSha512Digest> TDigestPrefetch::Take(size_t index, int fd) {
  if (index >= entries_.size()) return std::nullopt;
  Entry entry;
  {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return entries_[index].done || stop_; });
    entry = entries_[index];
  }
  if (!entry.done || !entry.valid) return std::nullopt;
  struct stat now {};
  // Compared with the stat taken before hashing, not with the path.
  if (fstat(fd, &now) != 0 || !SameFileState(now, entry.identity)) return std::nullopt;
  return entry.digest;
}
