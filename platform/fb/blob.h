#pragma once
// A blob of one transaction: opened by its id for reading, or created for writing. Data move
// segment by segment through the client library; the object never holds the content itself, so a
// blob of any size can be streamed.
#include <ibase.h>

#include <cstdint>
#include <string>

#include "platform/fb/connection.h"

class TIBCTransaction;

class TIBCBlob : public TIBCConnectionDependent {
 public:
  TIBCBlob(TIBCConnection* connection, TIBCTransaction* transaction);
  ~TIBCBlob() override;
  TIBCBlob(const TIBCBlob&) = delete;
  TIBCBlob& operator=(const TIBCBlob&) = delete;

  TIBCConnection* Connection() const { return connection_; }
  TIBCTransaction* Transaction() const { return transaction_; }
  TGDS& GDS() const;

  ISC_QUAD ID{};  // the blob id; all zero before a new blob is created
  uint64_t IDValue() const;
  bool IsNullID() const { return IDValue() == 0; }
  // The content is never cached by this layer; the flag is kept so that callers can switch it off.
  bool Cached = true;

  // forRead: opens the blob ID; otherwise creates a new blob, whose id is set into ID. The
  // transaction is started first when it is not active.
  void AllocBlob(bool forRead);
  bool IsOpen() const { return handle_ != 0; }
  // Total length in bytes of the open blob (isc_info_blob_total_length).
  int64_t Size();
  // Closes the open blob (a new blob is then complete); nothing when none is open.
  void CloseBlob();

  // One segment call: false at the end of the blob; otherwise true, with the `actual` bytes read
  // into `buffer` (at most `length`, up to 65535; a longer segment comes in parts, and an empty
  // one reads as 0 bytes).
  bool ReadSegment(char* buffer, unsigned length, unsigned& actual);
  // The same, answering the bytes read: 0 at the end of the blob.
  unsigned ReadSegment(char* buffer, unsigned length);
  void WriteSegment(const char* buffer, unsigned length);
  // Whole-content helpers for small blobs (opening and closing as needed).
  std::string ReadAll();
  void WriteAll(std::string_view bytes);

  void ConnectionClosing() noexcept override;
  void ConnectionDestroyed() noexcept override;

 private:
  TIBCConnection* connection_;
  TIBCTransaction* transaction_;
  isc_blob_handle handle_ = 0;
};
