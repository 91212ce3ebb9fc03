#pragma once
// A tagged value as the database layer exchanges it: empty (unassigned), Null, Boolean, 32- and
// 64-bit integers, double, text (UTF-8), bytes (binary content), date and time, or an array of
// values. Conversions between the kinds follow the platform's variant rules; a conversion that
// has no meaning (Null or an array to a number, a text that is no number) raises EVariantError.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/date_time.h"
#include "platform/base/exceptions.h"

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// "yyyy-mm-dd hh:nn:ss.zzz"
std::string DateTimeToText(TDateTime value);

class Variant {
 public:
  enum class Type { Empty, Null, Boolean, Integer, Int64, Double, String, Bytes, DateTime, Array };

  Variant() = default;
  Variant(bool value) : value_(value) {}
  Variant(int32_t value) : value_(value) {}
  Variant(int64_t value) : value_(value) {}
  Variant(double value) : value_(value) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(std::string_view value) : value_(std::string(value)) {}
  Variant(TDateTime value) : value_(value) {}
  Variant(std::vector<Variant> values) : value_(std::move(values)) {}
  static Variant Null();
  static Variant FromBytes(std::string bytes);

  Type type() const;
  bool IsEmpty() const { return type() == Type::Empty; }
  bool IsNull() const { return type() == Type::Null; }
  // Empty or Null.
  bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return type() == Type::Array; }

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  // Text of the value; Empty gives "", Null and arrays raise EVariantError.
  std::string AsString() const;
  TDateTime AsDateTime() const;
  // Bytes and text give their bytes; other kinds raise EVariantError.
  std::string AsBytes() const;
  const std::vector<Variant>& AsArray() const;
  // Array bounds as the platform reports them: 0 .. Count()-1.
  size_t ArrayCount() const { return AsArray().size(); }
  const Variant& operator[](size_t index) const;

  // The platform's variant comparison: numbers compare by value across kinds, text by bytes,
  // Empty equals Empty and Null equals Null; values of kinds that cannot be compared are unequal.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  struct BytesValue {
    std::string bytes;
    friend bool operator==(const BytesValue&, const BytesValue&) = default;
  };
  std::variant<std::monostate, NullTag, bool, int32_t, int64_t, double, std::string, BytesValue, TDateTime,
               std::vector<Variant>>
      value_;
};

// Text of a value where Null (and Empty) give the empty text.
std::string VarToStr(const Variant& value);
// Name of a kind for messages ("Null", "String", ...).
std::string VarTypeName(Variant::Type type);
