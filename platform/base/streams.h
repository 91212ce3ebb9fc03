#pragma once
// Seekable byte streams: the abstract TStream, an in-memory stream and a file stream.
// Archives are written to and read from these; callers may add their own kinds (a blob stream).
// Failures raise EStreamError (a short ReadBuffer/WriteBuffer) or EOSError (a failed system call).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/exceptions.h"

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Up to `count` bytes from the current position; answers how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes `count` bytes at the current position (growing the stream); answers how many.
  virtual size_t Write(const void* buffer, size_t count) = 0;
  // Answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Cuts or extends the stream; the position stays where it is unless it lies beyond the end.
  virtual void SetSize(int64_t size) = 0;
  // The path of the file behind the stream, or empty for streams that are not files.
  virtual std::string FileName() const { return {}; }

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  int64_t Size();

  // Exactly `count` bytes or EStreamError.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const std::string& Bytes() const { return data_; }
  // Makes room for `capacity` bytes at once, so that a stream whose final size is known grows
  // without reallocating (and without briefly holding the old and the new buffer).
  void Reserve(size_t capacity) { data_.reserve(capacity); }
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

class TFileStream : public TStream {
 public:
  enum class Mode {
    fmCreate,         // create or empty the file, read and write
    fmOpenRead,       // an existing file, read only
    fmOpenReadWrite,  // an existing file, read and write
  };
  // A file that cannot be opened raises EOSError naming it.
  TFileStream(const std::string& fileName, Mode mode);
  // A stream over an open file descriptor, which it takes over (and closes); its errors name
  // `fileName`.
  TFileStream(int fd, std::string fileName) : fileName_(std::move(fileName)), fd_(fd) {}
  // An existing regular file for reading, opened without blocking: null when the name names a
  // pipe, a device, a socket or a folder (which is then never read). A file that cannot be opened
  // raises EOSError naming it.
  static std::unique_ptr<TFileStream> OpenRegularFile(const std::string& fileName);
  // A stream over a duplicate of the open file descriptor `fd` (which stays the caller's), whose
  // errors name `fileName`: a file written under a temporary name reports its target's name.
  static std::unique_ptr<TFileStream> Duplicate(int fd, const std::string& fileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  std::string FileName() const override { return fileName_; }

 private:
  std::string fileName_;
  int fd_ = -1;
};
