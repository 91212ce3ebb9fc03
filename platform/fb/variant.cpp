/*
 * Converts a Variant between its kinds. Each As* accessor switches on the active alternative of
 * the std::variant, whose index is the Type enumerator, and either returns a converted value or
 * raises EVariantError through RaiseConversion, which names the source kind. AsInteger and
 * AsDouble fall back on AsInt64 for the kinds they do not handle directly, and equality compares
 * across numeric kinds and between text and bytes. VarTypeName supplies the kind names used in the
 * messages.
 */
#include "platform/fb/variant.h"

#include <cmath>
#include <cstdio>

#include "platform/base/conversions.h"
#include "platform/base/format.h"

namespace {

[[noreturn]] void RaiseConversion(Variant::Type from, const char* to) {
  throw EVariantError(Format("Could not convert variant of type (%s) into type (%s)", VarTypeName(from), to));
}

}  // namespace

std::string DateTimeToText(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  return buffer;
}

Variant Variant::Null() {
  Variant v;
  v.value_ = NullTag{};
  return v;
}

Variant Variant::FromBytes(std::string bytes) {
  Variant v;
  v.value_ = BytesValue{std::move(bytes)};
  return v;
}

// The cast depends on Type listing its enumerators in the same order as the alternatives of
// value_: monostate is Empty, NullTag is Null, and so on up to the vector, which is Array.
Variant::Type Variant::type() const { return static_cast<Type>(value_.index()); }

bool Variant::AsBoolean() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(value_);
    case Type::Integer: return std::get<int32_t>(value_) != 0;
    case Type::Int64: return std::get<int64_t>(value_) != 0;
    case Type::Double: return std::get<double>(value_) != 0;
    case Type::Empty: return false;
    case Type::String: {
      const std::string& s = std::get<std::string>(value_);
      // Only "true" and "false" in any case and with surrounding blanks, or an integer text,
      // convert: "1" gives true, "0" gives false, and "yes" raises.
      if (SameText(Trim(s), "true")) return true;
      if (SameText(Trim(s), "false")) return false;
      if (auto n = TryStrToInt64(s)) return *n != 0;
      RaiseConversion(type(), "Boolean");
    }
    default: RaiseConversion(type(), "Boolean");
  }
}

int64_t Variant::AsInt64() const {
  switch (type()) {
    // True becomes -1 (all bits set), so True as Integer is -1 and -1 as Boolean is true again.
    case Type::Boolean: return std::get<bool>(value_) ? -1 : 0;
    case Type::Integer: return std::get<int32_t>(value_);
    case Type::Int64: return std::get<int64_t>(value_);
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    case Type::Double: return static_cast<int64_t>(std::llround(std::get<double>(value_)));
    // The date value is truncated toward zero: 1.75 gives 1.
    case Type::DateTime: return static_cast<int64_t>(std::get<TDateTime>(value_).Value);
    case Type::Empty: return 0;
    case Type::String: {
      if (auto n = TryStrToInt64(std::get<std::string>(value_))) return *n;
      RaiseConversion(type(), "Int64");
    }
    default: RaiseConversion(type(), "Int64");
  }
}

int32_t Variant::AsInteger() const {
  const int64_t value = AsInt64();
  // The range is checked after widening, so 2^40 passes AsInt64 but raises here; the message names
  // the source kind, such as Int64.
  if (value < INT32_MIN || value > INT32_MAX) RaiseConversion(type(), "Integer");
  return static_cast<int32_t>(value);
}

double Variant::AsDouble() const {
  switch (type()) {
    case Type::Double: return std::get<double>(value_);
    case Type::DateTime: return std::get<TDateTime>(value_).Value;
    case Type::String: {
      const std::string s = Trim(std::get<std::string>(value_));
      char* end = nullptr;
      const double d = std::strtod(s.c_str(), &end);
      // The whole trimmed text must parse: for "1.5x" end stops at 'x' and the call raises. An
      // empty or all-blank text raises as well, instead of giving strtod's 0.
      if (s.empty() || *end != '\0') RaiseConversion(type(), "Double");
      return d;
    }
    // Boolean, Integer, Int64 and Empty go through AsInt64 (True gives -1.0); Null, Bytes and
    // Array raise there.
    default: return static_cast<double>(AsInt64());
  }
}

std::string Variant::AsString() const {
  switch (type()) {
    case Type::Empty: return "";
    case Type::Boolean: return std::get<bool>(value_) ? "True" : "False";
    case Type::Integer: return std::to_string(std::get<int32_t>(value_));
    case Type::Int64: return std::to_string(std::get<int64_t>(value_));
    case Type::Double: {
      char buffer[64];
      // "%.15g" uses the shortest form up to 15 significant digits: 0.1 gives "0.1" and 1e20 gives
      // "1e+20".
      std::snprintf(buffer, sizeof buffer, "%.15g", std::get<double>(value_));
      return buffer;
    }
    case Type::String: return std::get<std::string>(value_);
    case Type::Bytes: return std::get<BytesValue>(value_).bytes;
    case Type::DateTime: return DateTimeToText(std::get<TDateTime>(value_));
    // Only Null and Array reach the default case.
    default: RaiseConversion(type(), "String");
  }
}

TDateTime Variant::AsDateTime() const {
  switch (type()) {
    case Type::DateTime: return std::get<TDateTime>(value_);
    case Type::Double:
    case Type::Integer:
    // Numbers are taken directly as the date value; Boolean, String and Empty raise.
    case Type::Int64: return TDateTime{AsDouble()};
    default: RaiseConversion(type(), "Date");
  }
}

std::string Variant::AsBytes() const {
  switch (type()) {
    case Type::Bytes: return std::get<BytesValue>(value_).bytes;
    case Type::String: return std::get<std::string>(value_);
    case Type::Empty: return "";
    default: RaiseConversion(type(), "Bytes");
  }
}

const std::vector<Variant>& Variant::AsArray() const {
  if (type() != Type::Array) RaiseConversion(type(), "Array");
  return std::get<std::vector<Variant>>(value_);
}

const Variant& Variant::operator[](size_t index) const {
  const auto& items = AsArray();
  if (index >= items.size()) throw EVariantError(Format("Variant array index %d out of bounds", static_cast<int64_t>(index)));
  return items[index];
}

bool operator==(const Variant& a, const Variant& b) {
  using T = Variant::Type;
  const auto numeric = [](T t) { return t == T::Boolean || t == T::Integer || t == T::Int64 || t == T::Double; };
  // Values of the same kind compare their stored values: two Nulls are equal through NullTag, two
  // Empties through monostate, and arrays compare element by element with this operator.
  if (a.type() == b.type()) return a.value_ == b.value_;
  if (numeric(a.type()) && numeric(b.type())) {
    // If either side is a Double, both compare as doubles, so Integer 5 equals Double 5.0.
    // Otherwise both compare as Int64, where True counts as -1.
    if (a.type() == T::Double || b.type() == T::Double) return a.AsDouble() == b.AsDouble();
    return a.AsInt64() == b.AsInt64();
  }
  // Text and bytes compare by their raw bytes. Text against a number is never equal, so "5"
  // differs from 5.
  if ((a.type() == T::String && b.type() == T::Bytes) || (a.type() == T::Bytes && b.type() == T::String))
    return a.AsBytes() == b.AsBytes();
  return false;
}

std::string VarToStr(const Variant& value) { return value.IsEmptyOrNull() ? std::string() : value.AsString(); }

std::string VarTypeName(Variant::Type type) {
  switch (type) {
    case Variant::Type::Empty: return "Empty";
    case Variant::Type::Null: return "Null";
    case Variant::Type::Boolean: return "Boolean";
    case Variant::Type::Integer: return "Integer";
    case Variant::Type::Int64: return "Int64";
    case Variant::Type::Double: return "Double";
    case Variant::Type::String: return "String";
    case Variant::Type::Bytes: return "Bytes";
    case Variant::Type::DateTime: return "Date";
    case Variant::Type::Array: return "Array";
  }
  // Reached only for a value outside the enumerators.
  return "Unknown";
}
