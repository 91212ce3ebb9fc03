/*
 * Converts one result column of the current row into values. AsVariant decodes each server type
 * from the raw sqldata bytes. The typed accessors either read their own native type directly or go
 * through AsVariant and the Variant's conversions. Each read that depends on the row goes through
 * the query's OutputVar, which throws when the query has no current row. Text is converted from
 * the connection's character set, and blobs are read whole through a TIBCBlob the query creates.
 */
#include "platform/fb/query.h"

#include <cmath>
#include <cstring>

#include "platform/base/format.h"
#include "platform/fb/blob.h"
#include "platform/fb/errors.h"

namespace {

// The scale factor for scaled integers: a scale of -2 gives 0.01.
double Pow10(int exponent) { return std::pow(10.0, exponent); }

}  // namespace

// --- TIBCField --------------------------------------------------------------------------------

int TIBCField::DataType() const { return query_->output_.Vars(index_).BaseType(); }
// DataType, SubType and Scale read the prepared descriptor without going through OutputVar, so
// they skip its check for a current row.
int TIBCField::SubType() const { return query_->output_.Vars(index_).sqlsubtype(); }
int TIBCField::Scale() const { return query_->output_.Vars(index_).sqlscale(); }
bool TIBCField::IsBlob() const { return DataType() == SQL_BLOB; }

// NULL when the indicator is -1 or the column has the SQL_NULL type. The low type bit only marks
// the column as nullable, so it is masked off.
bool TIBCField::IsNull() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  return (var->sqlind && *var->sqlind == -1) || (var->sqltype & ~1) == SQL_NULL;
}

ISC_QUAD TIBCField::BlobID() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  ISC_QUAD id{};
  // A NULL or non-blob column gives a zeroed id; otherwise the quad is copied from the row bytes
  // as they are.
  if (!IsNull() && (var->sqltype & ~1) == SQL_BLOB) std::memcpy(&id, var->sqldata, sizeof id);
  return id;
}

Variant TIBCField::AsVariant() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return Variant::Null();
  const char* data = var->sqldata;
  const int scale = var->sqlscale;
  switch (var->sqltype & ~1) {
    case SQL_TEXT: {
      // CHAR data fills all sqllen bytes. Subtype 1 (OCTETS) stays raw, while other character sets
      // lose their blank padding before conversion, e.g. 'ab   ' becomes 'ab'.
      std::string bytes(data, static_cast<size_t>(var->sqllen));
      if (var->sqlsubtype == 1) return Variant::FromBytes(std::move(bytes));
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      return Variant(query_->connection_->FromClientText(bytes));
    }
    case SQL_VARYING: {
      uint16_t length;
      // VARCHAR data starts with a two-byte length in host order, followed by that many bytes.
      std::memcpy(&length, data, 2);
      std::string bytes(data + 2, length);
      if (var->sqlsubtype == 1) return Variant::FromBytes(std::move(bytes));
      return Variant(query_->connection_->FromClientText(bytes));
    }
    case SQL_SHORT: {
      int16_t v;
      std::memcpy(&v, data, sizeof v);
      // A negative scale turns the stored integer into a double, e.g. 12345 with scale -2 gives
      // 123.45. A zero or positive scale returns the integer without scaling.
      return scale < 0 ? Variant(v * Pow10(scale)) : Variant(static_cast<int32_t>(v));
    }
    case SQL_LONG: {
      int32_t v;
      std::memcpy(&v, data, sizeof v);
      return scale < 0 ? Variant(v * Pow10(scale)) : Variant(v);
    }
    case SQL_INT64: {
      int64_t v;
      std::memcpy(&v, data, sizeof v);
      // The 64-bit value is made a double before scaling, so very large values lose low digits.
      return scale < 0 ? Variant(static_cast<double>(v) * Pow10(scale)) : Variant(v);
    }
    case SQL_FLOAT: {
      float v;
      std::memcpy(&v, data, sizeof v);
      return Variant(static_cast<double>(v));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double v;
      std::memcpy(&v, data, sizeof v);
      return Variant(v);
    }
    case SQL_BOOLEAN: return Variant(*reinterpret_cast<const unsigned char*>(data) != 0);
    case SQL_TYPE_DATE: {
      ISC_DATE d;
      std::memcpy(&d, data, sizeof d);
      // DATE counts days; shifting it by kMjdOfDelphiEpoch gives the day number of a TDateTime,
      // with no fraction.
      return Variant(TDateTime{static_cast<double>(d - kMjdOfDelphiEpoch)});
    }
    case SQL_TYPE_TIME: {
      ISC_TIME t;
      std::memcpy(&t, data, sizeof t);
      // TIME counts units since midnight; dividing by kIscTimeUnitsPerDay gives the fraction of a
      // day.
      return Variant(TDateTime{t / kIscTimeUnitsPerDay});
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, data, sizeof ts);
      return Variant(TDateTime{static_cast<double>(ts.timestamp_date - kMjdOfDelphiEpoch) + ts.timestamp_time / kIscTimeUnitsPerDay});
    }
    case SQL_BLOB: {
      // The blob is looked up again by this field's name through the query and read whole. Subtype
      // 1 (text) is converted from the client character set; any other subtype stays raw bytes.
      auto blob = query_->GetBlob(name_);
      std::string content = blob->ReadAll();
      if (var->sqlsubtype == 1) return Variant(query_->connection_->FromClientText(content));
      return Variant::FromBytes(std::move(content));
    }
    default:
      // Any other type code raises, naming the query, the field and the type.
      throw Exception(Format("%s: field %s has the unsupported type %d", query_->Name, name_, var->sqltype & ~1));
  }
}

std::string TIBCField::AsString() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return "";
  // Text columns directly, without a Variant in between (the common case of result loops).
  if ((var->sqltype & ~1) == SQL_VARYING && var->sqlsubtype != 1) {
    uint16_t length;
    std::memcpy(&length, var->sqldata, 2);
    return query_->connection_->FromClientText(std::string_view(var->sqldata + 2, length));
  }
  const Variant v = AsVariant();
  // Booleans are spelled "True" and "False" here; every other type uses the Variant's own text.
  if (v.type() == Variant::Type::Boolean) return v.AsBoolean() ? "True" : "False";
  return v.AsString();
}

int32_t TIBCField::AsInteger() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return 0;
  // Only an unscaled INTEGER is read directly; scaled values, other widths and text go through the
  // Variant's conversion.
  if ((var->sqltype & ~1) == SQL_LONG && var->sqlscale == 0) {
    int32_t v;
    std::memcpy(&v, var->sqldata, sizeof v);
    return v;
  }
  return AsVariant().AsInteger();
}

int64_t TIBCField::AsInt64() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return 0;
  if ((var->sqltype & ~1) == SQL_INT64 && var->sqlscale == 0) {
    int64_t v;
    std::memcpy(&v, var->sqldata, sizeof v);
    return v;
  }
  return AsVariant().AsInt64();
}

double TIBCField::AsFloat() const {
  const Variant v = AsVariant();
  return v.IsNull() ? 0 : v.AsDouble();
}

bool TIBCField::AsBoolean() const {
  const Variant v = AsVariant();
  return v.IsNull() ? false : v.AsBoolean();
}

TDateTime TIBCField::AsDateTime() const {
  const Variant v = AsVariant();
  return v.IsNull() ? TDateTime{} : v.AsDateTime();
}

std::string TIBCField::AsBytes() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return "";
  switch (var->sqltype & ~1) {
    // The raw bytes keep CHAR padding and skip character-set conversion; types without raw bytes
    // fall back to AsString.
    case SQL_TEXT: return std::string(var->sqldata, static_cast<size_t>(var->sqllen));
    case SQL_VARYING: {
      uint16_t length;
      std::memcpy(&length, var->sqldata, 2);
      return std::string(var->sqldata + 2, length);
    }
    case SQL_BLOB: return query_->GetBlob(name_)->ReadAll();
    default: return AsString();
  }
}
