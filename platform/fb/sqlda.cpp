/*
 * Manages descriptor memory with calloc, malloc and free. Resize allocates a zeroed descriptor so
 * every entry's pointers start null, FreeBuffers and the destructor free whatever the entries
 * hold, and the accessor replaces one entry's buffer or indicator.
 */
#include "platform/fb/sqlda.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

void TSQLVARAccessor::SetData(const void* data, size_t length, size_t room) {
  // Example: SetData(p, 3, 8) gives 8 zeroed bytes starting with p's 3 bytes and sets sqllen to 3;
  // SetData(nullptr, 0, 0) still gives one byte.
  room = std::max<size_t>({room, length, 1});
  char* buffer = static_cast<char*>(std::calloc(1, room));
  if (!buffer) throw std::bad_alloc();
  if (data && length) std::memcpy(buffer, data, length);
  // The old buffer is freed only after the new one is filled, so a failed allocation leaves the
  // entry as it was.
  std::free(var_->sqldata);
  var_->sqldata = buffer;
  var_->sqllen = static_cast<ISC_SHORT>(length);
}

void TSQLVARAccessor::FreeData() {
  std::free(var_->sqldata);
  var_->sqldata = nullptr;
}

void TSQLVARAccessor::SetIndicator(bool isNull) {
  if (!var_->sqlind) {
    var_->sqlind = static_cast<short*>(std::malloc(sizeof(short)));
    if (!var_->sqlind) throw std::bad_alloc();
  }
  *var_->sqlind = isNull ? -1 : 0;
}

TSQLDA::TSQLDA(int count) { Resize(count); }

TSQLDA::~TSQLDA() {
  FreeBuffers();
  std::free(sqlda_);
}

void TSQLDA::Resize(int count) {
  if (count < 1) count = 1;
  if (sqlda_) {
    FreeBuffers();
    std::free(sqlda_);
  }
  sqlda_ = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(count)));
  if (!sqlda_) throw std::bad_alloc();
  sqlda_->version = SQLDA_VERSION1;
  sqlda_->sqln = static_cast<ISC_SHORT>(count);
  sqlda_->sqld = static_cast<ISC_SHORT>(count);
}

void TSQLDA::FreeBuffers() {
  if (!sqlda_) return;
  for (int i = 0; i < sqlda_->sqln; ++i) {
    XSQLVAR& var = sqlda_->sqlvar[i];
    std::free(var.sqldata);
    std::free(var.sqlind);
    var.sqldata = nullptr;
    var.sqlind = nullptr;
  }
}

void TSQLDA::AllocateOutputBuffers() {
  for (int i = 0; i < sqlda_->sqld && i < sqlda_->sqln; ++i) {
    XSQLVAR& var = sqlda_->sqlvar[i];
    std::free(var.sqldata);
    std::free(var.sqlind);
    size_t length = static_cast<size_t>(var.sqllen);
    // SQL_VARYING data starts with a 2-byte length before its sqllen characters.
    if ((var.sqltype & ~1) == SQL_VARYING) length += 2;
    var.sqldata = static_cast<char*>(std::calloc(1, length ? length : 1));
    var.sqlind = static_cast<short*>(std::calloc(1, sizeof(short)));
    if (!var.sqldata || !var.sqlind) throw std::bad_alloc();
    var.sqltype = static_cast<ISC_SHORT>(var.sqltype | 1);  // always receive the null indicator
  }
}
