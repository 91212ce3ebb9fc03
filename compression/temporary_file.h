#pragma once
// A file written under a temporary name: removed when the scope ends, unless it was renamed
// over its target first, so a failed write never leaves a half file behind.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/exceptions.h"

class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void RenameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) RaiseLastOSError(errno, target);
    path_.clear();
  }

 private:
  std::string path_;
};
