/*
 * Copies each parameter's Variant into the prepared statement's input descriptor before execution,
 * one entry per parameter in order. Each entry's type is rewritten to suit the value rather than
 * the described type: BIGINT, DOUBLE PRECISION, TIMESTAMP, CHAR, BOOLEAN or a blob id. Each entry
 * is made nullable with its indicator set. Values for blob columns are first written into a new
 * blob in the query's transaction, and the entry gets its id.
 */
#include "platform/fb/query.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/base/format.h"
#include "platform/fb/blob.h"
#include "platform/fb/errors.h"

namespace {

void SetVarBytes(XSQLVAR& var, const void* data, size_t length) { TSQLVARAccessor(&var).SetData(data, length, length); }

// A bound parameter always carries its indicator, so the entry is made nullable.
void SetVarIndicator(XSQLVAR& var, bool isNull) {
  TSQLVARAccessor(&var).SetIndicator(isNull);
  // The server reads the indicator only for types with the low bit set.
  var.sqltype = static_cast<ISC_SHORT>(var.sqltype | 1);
}

}  // namespace

void TIBCQuery::BindParams() {
  TGDS& gds = GDS();
  // The described parameter count must match the markers parsed from the text. With ParamCheck
  // off, Prepare builds the list from the description, so both counts agree.
  if (input_.Count() != ParamCount())
    throw Exception(Format("%s: the statement has %d parameters, %d were found in the text", Name, input_.Count(), ParamCount()));
  for (int i = 0; i < input_.Count(); ++i) {
    XSQLVAR& var = *input_.Vars(i).Raw();
    const Variant& value = params_[static_cast<size_t>(i)].Value();
    const int described = var.sqltype & ~1;
    // Unassigned and NULL values are sent as NULL. The entry still gets a zeroed data buffer,
    // sized for the described length plus VARCHAR's two length bytes, and at least one byte.
    if (value.IsEmptyOrNull()) {
      if (!var.sqldata) {
        const size_t length = static_cast<size_t>(var.sqllen) + (described == SQL_VARYING ? 2 : 0);
        var.sqldata = static_cast<char*>(std::calloc(1, length ? length : 1));
        if (!var.sqldata) throw std::bad_alloc();
      }
      SetVarIndicator(var, true);
      continue;
    }
    if (described == SQL_BLOB && !value.IsArray()) {
      const bool textBlob = var.sqlsubtype == 1;
      std::string content;
      if (value.type() == Variant::Type::Bytes) content = value.AsBytes();
      else if (textBlob) content = connection_->ToClientText(value.AsString());
      else content = value.AsString();
      // The blob is created in the transaction the query runs in, or in its Transaction before one
      // has run.
      TIBCBlob blob(connection_, runningTransaction_ ? runningTransaction_ : Transaction());
      blob.WriteAll(content);
      SetVarBytes(var, &blob.ID, sizeof blob.ID);
      // The entry becomes a plain blob id; SetVarIndicator adds the nullable bit back just below.
      var.sqltype = SQL_BLOB;
      SetVarIndicator(var, false);
      continue;
    }
    switch (value.type()) {
      case Variant::Type::Boolean:
      case Variant::Type::Integer:
      case Variant::Type::Int64: {
        // BOOLEAN targets get FB_TRUE or FB_FALSE. Every other target receives a 64-bit integer
        // with scale 0, e.g. true becomes 1, leaving conversion to the described type to the
        // server.
        if (described == SQL_BOOLEAN) {
          const FB_BOOLEAN b = value.AsInt64() != 0 ? FB_TRUE : FB_FALSE;
          SetVarBytes(var, &b, sizeof b);
          var.sqltype = SQL_BOOLEAN;
        } else {
          const int64_t n = value.type() == Variant::Type::Boolean ? (value.AsBoolean() ? 1 : 0) : value.AsInt64();
          SetVarBytes(var, &n, sizeof n);
          var.sqltype = SQL_INT64;
          var.sqlscale = 0;
        }
        break;
      }
      case Variant::Type::Double: {
        const double d = value.AsDouble();
        SetVarBytes(var, &d, sizeof d);
        var.sqltype = SQL_DOUBLE;
        var.sqlscale = 0;
        break;
      }
      case Variant::Type::DateTime: {
        const double v = value.AsDateTime().Value;
        // floor keeps the time part non-negative for dates before the epoch: -0.25 gives day -1
        // and fraction 0.75. A fraction that rounds up to a whole day is held at the last time
        // unit of the day, so it does not spill into the next date.
        const double days = std::floor(v);
        ISC_TIMESTAMP ts;
        ts.timestamp_date = static_cast<ISC_DATE>(days) + kMjdOfDelphiEpoch;
        ts.timestamp_time = static_cast<ISC_TIME>(std::llround((v - days) * kIscTimeUnitsPerDay));
        if (ts.timestamp_time >= static_cast<ISC_TIME>(kIscTimeUnitsPerDay)) ts.timestamp_time = static_cast<ISC_TIME>(kIscTimeUnitsPerDay) - 1;
        SetVarBytes(var, &ts, sizeof ts);
        var.sqltype = SQL_TIMESTAMP;
        break;
      }
      case Variant::Type::String:
      case Variant::Type::Bytes: {
        // Bytes values and OCTETS text targets are sent unconverted with subtype 1. Other strings
        // are converted to the client character set and tagged with its id. A value longer than
        // 32765 bytes is refused.
        const bool raw = value.type() == Variant::Type::Bytes || ((described == SQL_TEXT || described == SQL_VARYING) && var.sqlsubtype == 1);
        const std::string bytes = raw ? value.AsBytes() : connection_->ToClientText(value.AsString());
        if (bytes.size() > 32765)
          throw Exception(Format("%s: the value of parameter %d is too long (%d bytes)", Name, i, static_cast<int64_t>(bytes.size())));
        SetVarBytes(var, bytes.data(), bytes.size());
        var.sqltype = SQL_TEXT;
        var.sqlsubtype = static_cast<ISC_SHORT>(raw ? 1 : connection_->CharsetId());
        var.sqlscale = 0;
        break;
      }
      default:
        throw Exception(Format("%s: parameter %d cannot take a value of type %s", Name, i, VarTypeName(value.type())));
    }
    SetVarIndicator(var, false);
  }
  (void)gds;
}
