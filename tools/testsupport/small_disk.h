#pragma once
// A folder where only about `bytes` more can be written, for tests of writes that meet a full
// disk. Where this process may mount one (root, mount allowed), the folder is a tmpfs of that
// size and writes fail with ENOSPC; otherwise it is a plain folder and, while the object lives,
// this process and the children it starts may not grow any file beyond `bytes` (RLIMIT_FSIZE,
// SIGXFSZ ignored), so that writes fail with EFBIG instead.
#include <sys/resource.h>

#include <cstddef>
#include <string>

#include "tools/testsupport/temp_dir.h"

class TSmallDisk {
 public:
  explicit TSmallDisk(size_t bytes);
  ~TSmallDisk();
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  bool mounted() const { return mounted_; }
  // "tmpfs of N bytes" or "file-size limit of N bytes", for test messages.
  std::string Describe() const;

 private:
  TempDir dir_;
  size_t bytes_;
  bool mounted_ = false;
  rlimit oldLimit_{};
  void (*oldHandler_)(int) = nullptr;
};

// Every file under `dir`, recursively, with paths relative to it.
std::string ListFiles(const std::string& dir);
