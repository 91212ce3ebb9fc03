/*
 * Wraps one blob handle of the client library. AllocBlob opens an existing blob by ID or creates a
 * new one whose id is written into ID. The segment methods then move data through the open handle,
 * and CloseBlob ends it. handle_ is the only state that says whether a blob is open, and the
 * failure paths of AllocBlob, CloseBlob and WriteAll reset it to 0. The connection reaches the
 * blob through ConnectionClosing and ConnectionDestroyed, so neither the destructor nor GDS calls
 * into a connection that has gone.
 */
#include "platform/fb/blob.h"

#include <cstring>

#include "platform/base/format.h"
#include "client_entry_points.h"
#include "platform/fb/errors.h"
#include "platform/fb/transaction.h"

TIBCBlob::TIBCBlob(TIBCConnection* connection, TIBCTransaction* transaction)
    : connection_(connection), transaction_(transaction) {
  // Registration lets the connection tell this blob when it closes or is destroyed; the destructor
  // unregisters it.
  if (connection_) connection_->RegisterDependent(this);
}

TIBCBlob::~TIBCBlob() {
  if (IsOpen()) {
    ISC_STATUS_ARRAY status{};
    // The close status is ignored, since a destructor must not throw.
    if (connection_ && connection_->Connected()) connection_->GDS().isc_close_blob(status, &handle_);
  }
  if (connection_) connection_->UnregisterDependent(this);
}

TGDS& TIBCBlob::GDS() const {
  if (!connection_ || !connection_->Connected()) throw Exception("Blob: the connection is not open");
  return connection_->GDS();
}

uint64_t TIBCBlob::IDValue() const {
  // The high word goes through uint32_t so a negative value does not sign-extend; for example,
  // high 1 and low 5 give 0x100000005.
  return static_cast<uint64_t>(static_cast<uint32_t>(ID.gds_quad_high)) << 32 | ID.gds_quad_low;
}

void TIBCBlob::AllocBlob(bool forRead) {
  // Reusing the object first drops the blob it still has open.
  if (IsOpen()) CloseBlob();
  TGDS& gds = GDS();
  if (!transaction_) throw Exception("Blob: no transaction");
  transaction_->EnsureActive();
  ISC_STATUS_ARRAY status{};
  if (forRead) {
    gds.isc_open_blob2(status, connection_->Handle(), transaction_->Handle(), &handle_, &ID, 0, nullptr);
  } else {
    // Cleared so that the create call fills in the new blob's id.
    ID = ISC_QUAD{};
    gds.isc_create_blob2(status, connection_->Handle(), transaction_->Handle(), &handle_, &ID, 0, nullptr);
  }
  // A status with 1 first and a nonzero code second is an error; the handle is cleared so IsOpen
  // answers false.
  if (status[0] == 1 && status[1] != 0) {
    handle_ = 0;
    RaiseIBCError(gds, status);
  }
}

int64_t TIBCBlob::Size() {
  TGDS& gds = GDS();
  const char items[] = {isc_info_blob_total_length};
  char reply[32] = {};
  ISC_STATUS_ARRAY status{};
  gds.isc_blob_info(status, &handle_, sizeof items, items, sizeof reply, reply);
  CheckIBCStatus(gds, status);
  // The reply is the item byte, a two-byte length, then a value of that length.
  if (reply[0] != isc_info_blob_total_length) return 0;
  const auto length = static_cast<short>(gds.isc_vax_integer(reply + 1, 2));
  return static_cast<uint32_t>(gds.isc_vax_integer(reply + 3, length));
}

void TIBCBlob::CloseBlob() {
  if (!IsOpen()) return;
  TGDS& gds = GDS();
  ISC_STATUS_ARRAY status{};
  gds.isc_close_blob(status, &handle_);
  if (status[0] == 1 && status[1] != 0) {
    handle_ = 0;
    RaiseIBCError(gds, status);
  }
  handle_ = 0;
}

bool TIBCBlob::ReadSegment(char* buffer, unsigned length, unsigned& actual) {
  TGDS& gds = GDS();
  // The library takes an unsigned short length, so a longer request is capped.
  if (length > 65535) length = 65535;
  unsigned short read = 0;
  ISC_STATUS_ARRAY status{};
  const ISC_STATUS result = gds.isc_get_segment(status, &handle_, &read, static_cast<unsigned short>(length), buffer);
  actual = read;
  // isc_segment means only part of a segment fitted the buffer; it counts as success and the rest
  // comes with the next call.
  if (result == isc_segstr_eof) return false;
  if (result != 0 && result != isc_segment) RaiseIBCError(gds, status);
  return true;
}

unsigned TIBCBlob::ReadSegment(char* buffer, unsigned length) {
  unsigned actual = 0;
  return ReadSegment(buffer, length, actual) ? actual : 0;
}

void TIBCBlob::WriteSegment(const char* buffer, unsigned length) {
  TGDS& gds = GDS();
  while (length > 0) {
    // Splits into calls of at most 65535 bytes; for example, 70000 bytes go as 65535 and then
    // 4465.
    const unsigned part = length > 65535 ? 65535 : length;
    ISC_STATUS_ARRAY status{};
    gds.isc_put_segment(status, &handle_, static_cast<unsigned short>(part), buffer);
    CheckIBCStatus(gds, status);
    buffer += part;
    length -= part;
  }
}

std::string TIBCBlob::ReadAll() {
  AllocBlob(true);
  std::string content;
  try {
    char buffer[32768];
    // The loop stops at the first call that yields 0 bytes.
    for (unsigned n; (n = ReadSegment(buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  } catch (...) {
    CloseBlob();
    throw;
  }
  CloseBlob();
  return content;
}

void TIBCBlob::WriteAll(std::string_view bytes) {
  AllocBlob(false);
  try {
    for (size_t pos = 0; pos < bytes.size(); pos += 32768)
      WriteSegment(bytes.data() + pos, static_cast<unsigned>(std::min<size_t>(32768, bytes.size() - pos)));
  } catch (...) {
    // Cancelling discards the partly written blob instead of completing it; its status is ignored
    // so the original exception propagates.
    ISC_STATUS_ARRAY status{};
    GDS().isc_cancel_blob(status, &handle_);
    handle_ = 0;
    throw;
  }
  CloseBlob();
}

void TIBCBlob::ConnectionClosing() noexcept {
  if (IsOpen() && connection_) {
    ISC_STATUS_ARRAY status{};
    connection_->GDS().isc_close_blob(status, &handle_);
  }
  handle_ = 0;
}

void TIBCBlob::ConnectionDestroyed() noexcept {
  // The connection is gone, so the handle is dropped without any library call.
  handle_ = 0;
  connection_ = nullptr;
}
