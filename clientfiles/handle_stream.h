#pragma once
// A stream over an open file descriptor that it does not own (a temporary replacement file, a
// file opened read-only for comparison).

#include "platform/base/streams.h"

class THandleStream : public TStream {
 public:
  explicit THandleStream(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  std::string FileName() const override { return fileName_; }

 private:
  int fd_;
  std::string fileName_;
};
