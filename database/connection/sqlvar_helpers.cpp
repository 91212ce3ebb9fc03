/*
 * Fills one SQL parameter entry, var_, from typed values. Each SetAs method checks the entry's
 * base type and subtype and then hands bytes to SetData, which copies them into the entry and
 * clears its null flag. Text passes through SetTextBytes, which adds the two-byte length prefix
 * that SQL_VARYING entries need. A type mismatch raises through RaiseDataTypeError, which reports
 * the type and subtype.
 */
#include "database/connection/sqlvar_helpers.h"

#include "platform/base/format.h"
#include "platform/base/text_encoding.h"

namespace {
// The character-set code of raw bytes in a text entry's subtype.
constexpr int16_t kOctetsCharset = 1;
}  // namespace

void TSQLVARAccessorHelper::AllocData(int32_t ALength) {
  // A zero or negative length frees the buffer but is still stored in sqllen.
  if (ALength <= 0) {
    FreeData();
    var_.SetSqlLen(static_cast<int16_t>(ALength));
    return;
  }
  // The client library copies sqllen + 2 bytes of an SQL_VARYING entry (it takes sqllen as the
  // length without the count), so such a buffer gets two more zero bytes than sqllen.
  const size_t length = static_cast<size_t>(ALength);
  var_.SetData(nullptr, length, length + (var_.BaseType() == SQL_VARYING ? 2 : 0));
}

void TSQLVARAccessorHelper::SetData(int32_t ALength, const void* ASource) {
  // Non-positive lengths are ignored and leave the null flag as it was.
  if (ALength <= 0) return;
  // 32767 is the largest value that sqllen, a 16-bit field, can hold.
  if (ALength > 32767) throw Exception(Format("Hodnota o délce %d bajtů se nevejde do parametru", ALength));
  const size_t length = static_cast<size_t>(ALength);
  var_.SetData(ASource, length, length + (var_.BaseType() == SQL_VARYING ? 2 : 0));
  SetIsNull(false);
}

void TSQLVARAccessorHelper::AllocIndicator() {
  // The indicator is created as not null only when none exists, so an existing null flag is kept.
  if (!var_.sqlind()) var_.SetIndicator(false);
}

void TSQLVARAccessorHelper::FreeData() { var_.FreeData(); }

void TSQLVARAccessorHelper::SetIsNull(bool AValue) {
  var_.SetIndicator(AValue);
  // Setting null also drops the data buffer.
  if (AValue) FreeData();
}

void TSQLVARAccessorHelper::RaiseDataTypeError() const {
  throw Exception(Format("Chybný datový typ %d nebo podtyp %d", static_cast<int16_t>(var_.BaseType()),
                         static_cast<int16_t>(var_.sqlsubtype())));
}

void TSQLVARAccessorHelper::SetAsBlobID(const TIBCBlob& ABlob) {
  // Only blob entries with a subtype of zero or below are accepted.
  if (var_.BaseType() != SQL_BLOB || var_.sqlsubtype() > 0) RaiseDataTypeError();
  if (ABlob.IDValue() == 0) throw Exception("Chybné BLOB ID = 0");
  SetData(sizeof ABlob.ID, &ABlob.ID);
}

void TSQLVARAccessorHelper::SetTextBytes(std::string_view bytes) {
  if (var_.BaseType() == SQL_VARYING) {
    // 32765 leaves room for the two prefix bytes within SetData's 32767 limit.
    if (bytes.size() > 32765) throw Exception(Format("Hodnota o délce %d bajtů se nevejde do parametru", static_cast<int64_t>(bytes.size())));
    std::string value(2, '\0');
    // The low byte comes first, so 300 bytes give the prefix 0x2C, 0x01.
    value[0] = static_cast<char>(bytes.size() & 0xFF);
    value[1] = static_cast<char>((bytes.size() >> 8) & 0xFF);
    value.append(bytes);
    SetData(static_cast<int32_t>(value.size()), value.data());
  } else {
    SetData(static_cast<int32_t>(bytes.size()), bytes.data());
  }
}

void TSQLVARAccessorHelper::SetAsBytes(std::string_view ABytes) {
  // Entries that are not text return without any change or error.
  if (var_.BaseType() != SQL_TEXT && var_.BaseType() != SQL_VARYING) return;
  if (var_.sqlsubtype() != kOctetsCharset) RaiseDataTypeError();
  SetTextBytes(ABytes);
}

void TSQLVARAccessorHelper::SetAsInteger(int32_t AValue) {
  if (var_.BaseType() == SQL_LONG) {
    SetData(sizeof AValue, &AValue);
  } else if (var_.BaseType() == SQL_INT64) {
    // An INT64 entry takes the value widened to 64 bits.
    SetAsInt64(AValue);
  } else {
    RaiseDataTypeError();
  }
}

void TSQLVARAccessorHelper::SetAsInt64(int64_t AValue) {
  if (var_.BaseType() != SQL_INT64) RaiseDataTypeError();
  SetData(sizeof AValue, &AValue);
}

void TSQLVARAccessorHelper::SetAsString(std::string_view AValue) {
  if (var_.BaseType() != SQL_TEXT && var_.BaseType() != SQL_VARYING) RaiseDataTypeError();
  // The cast turns negative subtypes into their unsigned forms, so -1 and -2 compare as 65535 and
  // 65534.
  const auto subtype = static_cast<uint16_t>(var_.sqlsubtype());
  const bool utf8 = subtype == 3 || subtype == 4 || subtype == 65534 || subtype == 65535;
  // Those four subtypes take the UTF-8 bytes unchanged; any other subtype is converted with
  // Utf8ToAnsi first.
  SetTextBytes(utf8 ? std::string(AValue) : Utf8ToAnsi(AValue));
}
