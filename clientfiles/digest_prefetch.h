#pragma once
// Hashes a list of files on worker threads, in list order, while the caller walks the same list
// in order and acts on each file. The caller opens each file itself and asks for its digest with
// that descriptor: the prefetched digest is handed out only when the open file is still the one
// that was hashed (same device, inode, size, modification and change times, unchanged while it
// was read); otherwise the caller hashes the file itself.

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/sha512_digest.h"

class TDigestPrefetch {
 public:
  // An empty path is never hashed. threads 0 takes the number of cores.
  explicit TDigestPrefetch(std::vector<std::string> paths, unsigned threads = 0);
  ~TDigestPrefetch();
  TDigestPrefetch(const TDigestPrefetch&) = delete;
  TDigestPrefetch& operator=(const TDigestPrefetch&) = delete;

  // Waits for entry i and answers its digest when `fd` (open on the same path) is the file that
  // was hashed; nullopt when it was missing, unreadable or has changed since.
  std::optional<TSha512Digest> Take(size_t index, int fd);

 private:
  struct Entry {
    bool done = false;
    bool valid = false;
    struct stat identity {};
    TSha512Digest digest{};
  };
  void Work();
  void Hash(size_t index, Entry& result) const;

  std::vector<std::string> paths_;
  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::condition_variable ready_;
  size_t next_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Whether two stat results describe the same unchanged file.
bool SameFileState(const struct stat& a, const struct stat& b);
