/*
 * Implements ScriptValue, the engine's variant: conversions between its kinds, its text forms, and
 * the binary and unary operators scripts apply to values. Strings and arrays live in shared
 * reference-counted reps. MutableString and MutableArray copy a rep before a write while another
 * value still holds it, so assigned values act as independent copies. Conversions round half to
 * even, accept a comma or a dot as the decimal point, and throw EScriptVariantError when a kind
 * cannot become the target. ApplyBinary takes a fast path for two integers, then picks comparison,
 * set membership or arithmetic by the operands' kinds, and Null carries through arithmetic.
 */
#include "platform/script/value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/base/conversions.h"
#include "platform/base/date_time.h"

// Gives the value a fresh rep holding its own copy of the bytes.
ScriptValue::ScriptValue(std::string_view text) : kind_(ValueKind::String) {
  s_ = new ScriptStringRep;
  s_->text.assign(text.data(), text.size());
}

// low is the index of the first item, for example 1 for array[1..3]. The count items start as
// default-constructed values.
ScriptValue ScriptValue::NewArray(size_t count, int64_t low) {
  ScriptValue v;
  v.kind_ = ValueKind::Array;
  v.a_ = new ScriptArrayRep;
  v.a_->low = low;
  v.a_->items.resize(count);
  return v;
}

// Reuses NewArray(0) for the rep and then moves the given items in, so low stays at its default.
ScriptValue ScriptValue::FromList(std::vector<ScriptValue> items) {
  ScriptValue v = NewArray(0);
  v.a_->items = std::move(items);
  return v;
}

void ScriptValue::ReleaseArray() {
  // fetch_sub returns the count before the decrement, so only the holder that drops it from 1 to 0
  // deletes the rep. acq_rel orders the other holders' earlier accesses before that delete.
  if (a_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete a_;
}

std::string& ScriptValue::MutableString() {
  // A count other than 1 means another value shares this rep, and writing in place would change
  // that value too. So the text is copied, this value's share is released, and the value points at
  // the copy before the caller writes.
  if (s_->refs.load(std::memory_order_acquire) != 1) {
    auto* copy = new ScriptStringRep;
    copy->text = s_->text;
    Release();
    s_ = copy;
  }
  return s_->text;
}

ScriptArrayRep& ScriptValue::MutableArray() {
  // Same copy-before-write as MutableString; the copy keeps low, so indexing is unchanged.
  if (a_->refs.load(std::memory_order_acquire) != 1) {
    auto* copy = new ScriptArrayRep;
    copy->low = a_->low;
    copy->items = a_->items;
    ReleaseArray();
    a_ = copy;
  }
  return *a_;
}

// These names appear in conversion and operator error messages. An Integer reports "Int64" and a
// Float reports "Double".
std::string ScriptValue::TypeName() const {
  switch (kind_) {
    case ValueKind::Empty: return "Empty";
    case ValueKind::Null: return "Null";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Integer: return "Int64";
    case ValueKind::Float: return "Double";
    case ValueKind::DateTime: return "Date";
    case ValueKind::String: return "String";
    case ValueKind::Object: return "Object";
    case ValueKind::Array: return "Array";
  }
  return "Unknown";
}

void ScriptValue::RaiseConvert(const char* target) const {
  // For example, converting Null to Int64 gives "Could not convert variant of type (Null) into
  // type (Int64)".
  throw EScriptVariantError("Could not convert variant of type (" + TypeName() + ") into type (" + target + ")");
}

namespace {

// Round half to even, as the platform's variant conversion of floats to integers does.
int64_t RoundToInt(double value, const ScriptValue& source) {
  // The bound is 2^63: anything at or above it cannot fit in an int64, while -2^63 itself is still
  // allowed. NaN and infinities are refused as well. nearbyint uses the current rounding mode, so
  // under the default mode 2.5 gives 2 and 3.5 gives 4.
  if (!std::isfinite(value) || value >= 9.2233720368547758e18 || value < -9.2233720368547758e18)
    throw EScriptVariantError("Could not convert variant of type (" + source.TypeName() + ") into type (Int64)");
  return static_cast<int64_t>(std::nearbyint(value));
}

bool ParseFloat(const std::string& text, double& out) {
  // Text is trimmed and a comma counts as the decimal point, so " 1,5 " parses as 1.5; empty or
  // blank text is not a number.
  std::string t = Trim(text);
  if (t.empty()) return false;
  for (char& c : t)
    if (c == ',') c = '.';
  char* end = nullptr;
  errno = 0;
  out = std::strtod(t.c_str(), &end);
  // The whole text must be consumed, so "12a" is rejected rather than read as 12.
  if (end != t.c_str() + t.size()) return false;
  // strtod also reads "inf", "nan" and hexadecimal floats, which the platform does not.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  return true;
}

}  // namespace

int64_t ScriptValue::AsInt64() const {
  switch (kind_) {
    case ValueKind::Empty: return 0;
    case ValueKind::Boolean:
    case ValueKind::Integer: return i_;
    case ValueKind::Float:
    case ValueKind::DateTime: return RoundToInt(f_, *this);
    case ValueKind::String: {
      // An exact integer parse comes first, so large whole numbers keep every digit that a double
      // would lose. Text such as "2.5" then goes through the float path and rounds to 2.
      if (auto v = TryStrToInt64(s_->text)) return *v;
      double f;
      if (ParseFloat(s_->text, f)) return RoundToInt(f, *this);
      RaiseConvert("Int64");
    }
    default: RaiseConvert("Int64");
  }
}

int32_t ScriptValue::AsInteger() const {
  // Narrows to 32 bits: a value outside the int32 range, such as 3000000000, throws instead of
  // being truncated.
  int64_t v = AsInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EScriptVariantError("Could not convert variant of type (" + TypeName() + ") into type (Integer)");
  return static_cast<int32_t>(v);
}

double ScriptValue::AsFloat() const {
  switch (kind_) {
    case ValueKind::Empty: return 0;
    case ValueKind::Boolean:
    case ValueKind::Integer: return static_cast<double>(i_);
    case ValueKind::Float:
    case ValueKind::DateTime: return f_;
    case ValueKind::String: {
      double f;
      // Text must parse completely, so "abc" throws while "1,25" gives 1.25.
      if (ParseFloat(s_->text, f)) return f;
      RaiseConvert("Double");
    }
    default: RaiseConvert("Double");
  }
}

bool ScriptValue::AsBoolean() const {
  switch (kind_) {
    case ValueKind::Empty: return false;
    case ValueKind::Boolean:
    case ValueKind::Integer: return i_ != 0;
    case ValueKind::Float:
    case ValueKind::DateTime: return f_ != 0;
    case ValueKind::String: {
      // "true" and "false" match in any case. Other text counts as a number, so "0.0" is false,
      // "2" is true, and non-numeric text throws.
      if (SameText(s_->text, "true")) return true;
      if (SameText(s_->text, "false")) return false;
      double f;
      if (ParseFloat(s_->text, f)) return f != 0;
      RaiseConvert("Boolean");
    }
    default: RaiseConvert("Boolean");
  }
}

std::string FloatToText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  // %.15G gives at most 15 significant digits and switches to exponent form for very large or
  // small values, for example 1E+20.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  std::string exponent = e == std::string::npos ? "" : text.substr(e);
  // Trailing zeros are stripped only when the mantissa has a decimal point, so 1.50 becomes "1.5"
  // but 100 keeps its zeros.
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  if (!exponent.empty()) {
    // "E+05" is written "E+5", as the run-time library does.
    std::string sign = exponent.substr(1, 1);
    std::string digits = exponent.substr(2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    exponent = "E" + sign + digits;
  }
  return mantissa + exponent;
}

std::string ScriptDateTimeText(double days) {
  // Values beyond 3e6 days, or non-finite ones, have no calendar text and print as plain numbers.
  if (!std::isfinite(days) || std::fabs(days) > 3e6) return FloatToText(days);
  double whole = std::floor(days);
  // The day fraction is rounded to whole milliseconds. A fraction so close to 1 that it rounds to
  // a full day carries into the next day at 0 ms.
  int64_t msTotal = static_cast<int64_t>(std::llround((days - whole) * 86400000.0));
  int64_t dayNumber = static_cast<int64_t>(whole);
  if (msTotal >= 86400000) {
    msTotal -= 86400000;
    ++dayNumber;
  }
  const TCivilDate date = DateOfDayNumber(dayNumber);
  char buffer[64];
  int64_t seconds = msTotal / 1000;
  // A value with no whole seconds past midnight prints as the date alone ("day.month.year").
  // Milliseconds never appear in the text because they are dropped when computing seconds.
  if (seconds == 0)
    std::snprintf(buffer, sizeof buffer, "%u.%u.%d", date.day, date.month, static_cast<int>(date.year));
  else
    std::snprintf(buffer, sizeof buffer, "%u.%u.%d %d:%02d:%02d", date.day, date.month, static_cast<int>(date.year),
                  static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buffer;
}

std::string ScriptValue::AsString() const {
  switch (kind_) {
    case ValueKind::Empty:
    // Empty and Null both give empty text here; AsStrictString is the variant that refuses Null.
    case ValueKind::Null: return {};
    case ValueKind::Boolean: return i_ ? "True" : "False";
    case ValueKind::Integer: return std::to_string(i_);
    case ValueKind::Float: return FloatToText(f_);
    case ValueKind::DateTime: return ScriptDateTimeText(f_);
    case ValueKind::String: return s_->text;
    // Objects and arrays have no text form and throw.
    default: RaiseConvert("String");
  }
}

std::string ScriptValue::AsStrictString() const {
  if (kind_ == ValueKind::Null) RaiseConvert("String");
  return AsString();
}

// An array gives the text of each item. Empty and Null give an empty vector. Any other single
// value throws rather than being wrapped as a one-item list.
std::vector<std::string> ScriptValue::AsStringArray() const {
  std::vector<std::string> out;
  if (kind_ == ValueKind::Array) {
    out.reserve(a_->items.size());
    for (const ScriptValue& item : a_->items) out.push_back(item.AsString());
  } else if (kind_ != ValueKind::Empty && kind_ != ValueKind::Null) {
    RaiseConvert("Array");
  }
  return out;
}

namespace {

[[noreturn]] void RaiseOperator(const char* op, const ScriptValue& l, const ScriptValue& r) {
  // Produces, for example, "Invalid variant operation: String + Object".
  throw EScriptVariantError(std::string("Invalid variant operation: ") + l.TypeName() + " " + op + " " + r.TypeName());
}

const char* OpText(BinaryOp op) {
  static const char* const texts[] = {"+",   "-",   "*",   "/",   "div", "mod", "and", "or",  "xor",
                                      "shl", "shr", "=",   "<>",  "<",   ">",   "<=",  ">=",  "in"};
  // The table is read by op's numeric value, so its order follows BinaryOp's. A value past its end
  // gives "?".
  size_t i = static_cast<size_t>(op);
  return i < sizeof texts / sizeof texts[0] ? texts[i] : "?";
}

bool IsIntegral(const ScriptValue& v) {
  // Empty counts as integral and stands for 0 wherever these helpers treat it as a number.
  return v.kind() == ValueKind::Integer || v.kind() == ValueKind::Boolean || v.kind() == ValueKind::Empty;
}

bool LooksIntegral(const ScriptValue& v) {
  if (IsIntegral(v)) return true;
  // Text counts only when it parses as a whole int64: "12" does and "1.5" does not. This is why
  // '12' + 1 gives the integer 13.
  if (v.kind() == ValueKind::String) return TryStrToInt64(v.RawString()).has_value();
  return false;
}

// -1, 0, 1; numbers numerically, texts by bytes, a number against a text numerically.
int Compare(const ScriptValue& l, const ScriptValue& r) {
  if (l.IsString() && r.IsString()) {
    // Texts compare byte by byte, so case matters and UTF-8 text orders by its bytes.
    int c = l.RawString().compare(r.RawString());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (l.kind() == ValueKind::Object || r.kind() == ValueKind::Object) {
    // Objects compare only with objects, by handle. An object against any other kind raises.
    if (l.kind() == r.kind()) return l.RawHandle() == r.RawHandle() ? 0 : (l.RawHandle() < r.RawHandle() ? -1 : 1);
    RaiseOperator("=", l, r);
  }
  if (l.IsArray() || r.IsArray()) RaiseOperator("=", l, r);
  if (IsIntegral(l) && IsIntegral(r)) {
    int64_t a = l.RawInt(), b = r.RawInt();
    // Empty's raw integer is not relied on; it is read as 0.
    if (l.IsEmpty()) a = 0;
    if (r.IsEmpty()) b = 0;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // Empty equals only empty text and is smaller than any other text.
  if (l.IsEmpty() && r.IsString()) return r.RawString().empty() ? 0 : -1;
  if (r.IsEmpty() && l.IsString()) return l.RawString().empty() ? 0 : 1;
  // All other pairs compare as floats, so text that is not a number throws from AsFloat, for
  // example 'a' < 1.
  double a = l.AsFloat(), b = r.AsFloat();
  return a < b ? -1 : a > b ? 1 : 0;
}

bool InSet(const ScriptValue& item, const ScriptValue& set) {
  if (!set.IsArray()) {
    // A text "set" is a substring test: 'b' in 'abc' is true.
    if (set.IsString() && item.IsString()) return set.RawString().find(item.RawString()) != std::string::npos;
    RaiseOperator("in", item, set);
  }
  for (const ScriptValue& member : set.RawArray().items)
    if (ValuesEqual(item, member)) return true;
  return false;
}

}  // namespace

bool ValuesEqual(const ScriptValue& l, const ScriptValue& r) {
  // Null equals only Null. This differs from the ordering operators, where any Null gives false.
  if (l.IsNull() || r.IsNull()) return l.IsNull() && r.IsNull();
  // Text against a non-text, non-empty value: '12' = 12 is true numerically. 'a' = 1 cannot parse,
  // so it compares 'a' with "1" as texts and is false. Text against an object or array is always
  // unequal.
  if ((l.IsString() && !r.IsString() && !r.IsEmpty()) || (r.IsString() && !l.IsString() && !l.IsEmpty())) {
    // A text against a number compares as numbers when the text is one, otherwise as texts.
    const ScriptValue& text = l.IsString() ? l : r;
    const ScriptValue& other = l.IsString() ? r : l;
    if (other.kind() == ValueKind::Object || other.IsArray()) return false;
    double f;
    try {
      f = text.AsFloat();
    } catch (const EScriptVariantError&) {
      return text.RawString() == other.AsString();
    }
    return f == other.AsFloat();
  }
  if (l.IsArray() || r.IsArray()) {
    if (!l.IsArray() || !r.IsArray()) return false;
    const auto& a = l.RawArray().items;
    const auto& b = r.RawArray().items;
    if (a.size() != b.size()) return false;
    // Arrays are equal only with the same length and pairwise equal items, compared recursively.
    for (size_t i = 0; i < a.size(); ++i)
      if (!ValuesEqual(a[i], b[i])) return false;
    return true;
  }
  if (l.kind() == ValueKind::Object || r.kind() == ValueKind::Object)
    return l.kind() == r.kind() && l.RawHandle() == r.RawHandle();
  // The remaining kinds go through Compare, so Empty = 0 and Empty = '' are both true.
  return Compare(l, r) == 0;
}

ScriptValue ApplyBinary(BinaryOp op, const ScriptValue& l, const ScriptValue& r) {
  // Fast path: two integers.
  if (l.kind() == ValueKind::Integer && r.kind() == ValueKind::Integer) {
    int64_t a = l.RawInt(), b = r.RawInt();
    switch (op) {
      // Adding as unsigned wraps modulo 2^64 instead of hitting signed overflow, so High(Int64) +
      // 1 gives the lowest Int64.
      case BinaryOp::Add: return ScriptValue(static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)));
      case BinaryOp::Sub: return ScriptValue(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
      case BinaryOp::Mul: return ScriptValue(static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)));
      case BinaryOp::Eq: return ScriptValue(a == b);
      case BinaryOp::Ne: return ScriptValue(a != b);
      case BinaryOp::Lt: return ScriptValue(a < b);
      case BinaryOp::Gt: return ScriptValue(a > b);
      case BinaryOp::Le: return ScriptValue(a <= b);
      case BinaryOp::Ge: return ScriptValue(a >= b);
      // div, mod, /, bitwise and shift operators fall through to the general path even for two
      // integers.
      default: break;
    }
  }
  switch (op) {
    case BinaryOp::Eq: return ScriptValue(ValuesEqual(l, r));
    case BinaryOp::Ne: return ScriptValue(!ValuesEqual(l, r));
    case BinaryOp::Lt:
    case BinaryOp::Gt:
    case BinaryOp::Le:
    case BinaryOp::Ge: {
      // Every ordering against Null is false, including Null <= Null.
      if (l.IsNull() || r.IsNull()) return ScriptValue(false);
      int c = Compare(l, r);
      if (op == BinaryOp::Lt) return ScriptValue(c < 0);
      if (op == BinaryOp::Gt) return ScriptValue(c > 0);
      if (op == BinaryOp::Le) return ScriptValue(c <= 0);
      return ScriptValue(c >= 0);
    }
    case BinaryOp::In: return ScriptValue(InSet(l, r));
    default: break;
  }
  // Null carries through arithmetic and bitwise operators: Null + 1 is Null. Comparisons and in
  // were handled above, so they are not affected.
  if (l.IsNull() || r.IsNull()) return ScriptValue::Null();
  if (l.kind() == ValueKind::Object || r.kind() == ValueKind::Object || l.IsArray() || r.IsArray())
    RaiseOperator(OpText(op), l, r);
  switch (op) {
    case BinaryOp::Add:
      if (l.IsString() && r.IsString()) {
        std::string text;
        text.reserve(l.RawString().size() + r.RawString().size());
        text += l.RawString();
        text += r.RawString();
        return ScriptValue(text);
      }
      // Empty joined with text concatenates: Empty + 'a' is 'a'. Other mixes fall through to
      // numeric addition, so '12' + 1 is 13.
      if ((l.IsString() && r.IsEmpty()) || (r.IsString() && l.IsEmpty())) return ScriptValue(l.AsString() + r.AsString());
      [[fallthrough]];
    case BinaryOp::Sub:
    case BinaryOp::Mul: {
      // A DateTime in + or - keeps the result a date, but Date - Date below gives a plain Double,
      // the number of days between. With * the result is never a date. A date result also skips
      // the integer path so the fraction of the day survives.
      bool dateResult = (l.kind() == ValueKind::DateTime || r.kind() == ValueKind::DateTime) && op != BinaryOp::Mul;
      if (LooksIntegral(l) && LooksIntegral(r) && !dateResult) {
        int64_t a = l.AsInt64(), b = r.AsInt64();
        uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        uint64_t res = op == BinaryOp::Add ? ua + ub : op == BinaryOp::Sub ? ua - ub : ua * ub;
        return ScriptValue(static_cast<int64_t>(res));
      }
      double a = l.AsFloat(), b = r.AsFloat();
      double res = op == BinaryOp::Add ? a + b : op == BinaryOp::Sub ? a - b : a * b;
      if (dateResult && !(l.kind() == ValueKind::DateTime && r.kind() == ValueKind::DateTime && op == BinaryOp::Sub))
        return ScriptValue::DateTime(res);
      return ScriptValue(res);
    }
    case BinaryOp::Div: {
      // / always yields a float: 7 / 2 is 3.5. A zero divisor throws, with 0/0 reported as an
      // invalid operation and x/0 as division by zero.
      double b = r.AsFloat();
      double a = l.AsFloat();
      if (b == 0) throw EScriptVariantError(a == 0 ? "Invalid floating point operation" : "Floating point division by zero");
      return ScriptValue(a / b);
    }
    case BinaryOp::IntDiv:
    case BinaryOp::Mod: {
      // Floats are rounded first, so 7.5 div 2 is 8 div 2 = 4. The result truncates toward zero:
      // -7 div 2 is -3 and -7 mod 2 is -1.
      int64_t a = l.AsInt64(), b = r.AsInt64();
      if (b == 0) throw EScriptVariantError("Division by zero");
      // A divisor of -1 is handled apart because the lowest Int64 divided by -1 overflows.
      // Negating through unsigned wraps it to itself, and the remainder is always 0.
      if (b == -1) return ScriptValue(op == BinaryOp::IntDiv ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : int64_t{0});
      return ScriptValue(op == BinaryOp::IntDiv ? a / b : a % b);
    }
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor: {
      // Two Booleans combine logically. If only one side is Boolean, both sides are converted to
      // Boolean, so 1 and True is True. Otherwise the operation is bitwise on int64: 6 and 3 is 2.
      if (l.kind() == ValueKind::Boolean && r.kind() == ValueKind::Boolean) {
        bool a = l.RawBool(), b = r.RawBool();
        return ScriptValue(op == BinaryOp::And ? (a && b) : op == BinaryOp::Or ? (a || b) : (a != b));
      }
      if (l.kind() == ValueKind::Boolean || r.kind() == ValueKind::Boolean) {
        bool a = l.AsBoolean(), b = r.AsBoolean();
        return ScriptValue(op == BinaryOp::And ? (a && b) : op == BinaryOp::Or ? (a || b) : (a != b));
      }
      int64_t a = l.AsInt64(), b = r.AsInt64();
      return ScriptValue(op == BinaryOp::And ? (a & b) : op == BinaryOp::Or ? (a | b) : (a ^ b));
    }
    case BinaryOp::Shl:
    case BinaryOp::Shr: {
      uint64_t a = static_cast<uint64_t>(l.AsInt64());
      int64_t n = r.AsInt64();
      // Shift counts outside 0..63 give 0 instead of C++'s undefined behaviour. shr shifts the
      // unsigned bits, so -1 shr 60 is 15, and 1 shl 4 is 16.
      if (n < 0 || n >= 64) return ScriptValue(int64_t{0});
      return ScriptValue(static_cast<int64_t>(op == BinaryOp::Shl ? a << n : a >> n));
    }
    default: break;
  }
  // Reached by any operator the switch does not handle.
  RaiseOperator(OpText(op), l, r);
}

// Null stays Null. Integer kinds negate through unsigned, so the lowest Int64 wraps to itself, and
// Empty becomes the integer 0. A DateTime keeps its kind.
ScriptValue Negate(const ScriptValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return v;
    case ValueKind::Integer:
    case ValueKind::Boolean:
    case ValueKind::Empty: return ScriptValue(static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInt64())));
    case ValueKind::Float: return ScriptValue(-v.RawFloat());
    case ValueKind::DateTime: return ScriptValue::DateTime(-v.RawFloat());
    case ValueKind::String:
      // Integer-looking text negates as an integer (-'5' is -5). Other text negates as a float
      // (-'1.5' is -1.5), and non-numeric text throws from AsFloat.
      if (LooksIntegral(v)) return ScriptValue(static_cast<int64_t>(0 - static_cast<uint64_t>(v.AsInt64())));
      return ScriptValue(-v.AsFloat());
    default: throw EScriptVariantError("Invalid variant operation: - " + v.TypeName());
  }
}

// A Boolean flips, while an Integer is complemented bitwise: not 0 is -1. Integer text is
// complemented the same way. Other text is read as a Boolean, so not 'true' is False. Empty gives
// True, and Null stays Null.
ScriptValue LogicalNot(const ScriptValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return v;
    case ValueKind::Boolean: return ScriptValue(!v.RawBool());
    case ValueKind::Integer: return ScriptValue(~v.RawInt());
    case ValueKind::String:
      if (LooksIntegral(v)) return ScriptValue(~v.AsInt64());
      return ScriptValue(!v.AsBoolean());
    case ValueKind::Empty: return ScriptValue(true);
    default: throw EScriptVariantError("Invalid variant operation: not " + v.TypeName());
  }
}
