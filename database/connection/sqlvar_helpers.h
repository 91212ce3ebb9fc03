#pragma once
// Setters that fill one entry (XSQLVAR) of a raw statement descriptor with a typed value, its
// length and its null indicator, for statements executed directly through the client library.
// Buffers are malloc'ed, as TSQLDA frees them.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fb/blob.h"
#include "platform/fb/sqlda.h"

struct TSQLDAHelper {
  explicit TSQLDAHelper(TSQLDA& sqlda) : sqlda_(sqlda) {}
  // The raw XSQLDA to pass as the input descriptor of isc_dsql_execute.
  XSQLDA* GetXSQLDA() const { return sqlda_.GetXSQLDA(); }

 private:
  TSQLDA& sqlda_;
};

class TSQLVARAccessorHelper {
 public:
  explicit TSQLVARAccessorHelper(TSQLVARAccessor var) : var_(var) {}

  void AllocData(int32_t ALength);
  // Nothing at all for a length of 0 or less.
  void SetData(int32_t ALength, const void* ASource);
  void AllocIndicator();
  void FreeData();
  void SetIsNull(bool AValue);
  [[noreturn]] void RaiseDataTypeError() const;

  // SQL_BLOB (subtype 0 or less): the blob's 8-byte id; an id of 0 raises "Chybné BLOB ID = 0".
  void SetAsBlobID(const TIBCBlob& ABlob);
  // SQL_TEXT or SQL_VARYING of character set OCTETS (subtype 1): the bytes as they are; another
  // subtype raises the data type error, other types are left untouched.
  void SetAsBytes(std::string_view ABytes);
  // SQL_LONG, or SQL_INT64 sign-extended.
  void SetAsInteger(int32_t AValue);
  void SetAsInt64(int64_t AValue);
  // SQL_TEXT or SQL_VARYING: UTF-8 for character sets UTF8/UNICODE_FSS (and -1/-2), else the ANSI
  // code page.
  void SetAsString(std::string_view AValue);

 private:
  // The text or bytes as the entry's type stores them (a count in front for SQL_VARYING).
  void SetTextBytes(std::string_view bytes);
  TSQLVARAccessor var_;
};
