#pragma once
// The one value type of the script engine: a variant that holds nothing (Empty), Null, a Boolean,
// a 64-bit integer, a float, a date and time (days since 1899-12-30, as a float), a text (UTF-8,
// shared and copied on write), an object handle or an array of values. Objects are never held
// by address: a handle is a number that the object table resolves, and every use checks it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"

// A variant whose type does not convert to the requested one ("Could not convert variant...").
class EScriptVariantError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};

// An object handle used as an object of a class it is not, or one that is no longer alive.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

enum class ValueKind : uint8_t { Empty, Null, Boolean, Integer, Float, DateTime, String, Object, Array };

class ScriptValue;

struct ScriptStringRep {
  std::atomic<int> refs{1};
  std::string text;
};

struct ScriptArrayRep {
  std::atomic<int> refs{1};
  int64_t low = 0;  // index of the first element (0 for dynamic and open arrays)
  std::vector<ScriptValue> items;
};

class ScriptValue {
 public:
  ScriptValue() : kind_(ValueKind::Empty), i_(0) {}
  ScriptValue(bool b) : kind_(ValueKind::Boolean), i_(b ? 1 : 0) {}
  ScriptValue(int v) : kind_(ValueKind::Integer), i_(v) {}
  ScriptValue(int64_t v) : kind_(ValueKind::Integer), i_(v) {}
  ScriptValue(double v) : kind_(ValueKind::Float), f_(v) {}
  ScriptValue(std::string_view text);
  ScriptValue(const std::string& text) : ScriptValue(std::string_view(text)) {}
  ScriptValue(const char* text) : ScriptValue(std::string_view(text)) {}
  ScriptValue(const ScriptValue& other) : kind_(other.kind_), i_(other.i_) { Retain(); }
  ScriptValue(ScriptValue&& other) noexcept : kind_(other.kind_), i_(other.i_) {
    other.kind_ = ValueKind::Empty;
  }
  ScriptValue& operator=(const ScriptValue& other) {
    if (this != &other) {
      other.Retain();
      Release();
      kind_ = other.kind_;
      i_ = other.i_;
    }
    return *this;
  }
  ScriptValue& operator=(ScriptValue&& other) noexcept {
    if (this != &other) {
      Release();
      kind_ = other.kind_;
      i_ = other.i_;
      other.kind_ = ValueKind::Empty;
    }
    return *this;
  }
  ~ScriptValue() { Release(); }

  static ScriptValue Null() {
    ScriptValue v;
    v.kind_ = ValueKind::Null;
    return v;
  }
  static ScriptValue DateTime(double days) {
    ScriptValue v(days);
    v.kind_ = ValueKind::DateTime;
    return v;
  }
  static ScriptValue ObjectHandle(uint64_t handle) {
    ScriptValue v;
    v.kind_ = ValueKind::Object;
    v.h_ = handle;
    return v;
  }
  // A new array of `count` Empty values whose first index is `low`.
  static ScriptValue NewArray(size_t count, int64_t low = 0);
  static ScriptValue FromList(std::vector<ScriptValue> items);

  ValueKind kind() const { return kind_; }
  bool IsEmpty() const { return kind_ == ValueKind::Empty; }
  bool IsNull() const { return kind_ == ValueKind::Null; }
  bool IsString() const { return kind_ == ValueKind::String; }
  bool IsNumber() const { return kind_ == ValueKind::Integer || kind_ == ValueKind::Float || kind_ == ValueKind::DateTime; }
  bool IsObject() const { return kind_ == ValueKind::Object; }
  bool IsArray() const { return kind_ == ValueKind::Array; }

  // Raw access for a value known to be of that kind.
  int64_t RawInt() const { return i_; }
  double RawFloat() const { return f_; }
  bool RawBool() const { return i_ != 0; }
  uint64_t RawHandle() const { return h_; }
  const std::string& RawString() const { return s_->text; }
  const ScriptArrayRep& RawArray() const { return *a_; }

  void SetInt(int64_t v) {
    Release();
    kind_ = ValueKind::Integer;
    i_ = v;
  }
  void SetBool(bool v) {
    Release();
    kind_ = ValueKind::Boolean;
    i_ = v ? 1 : 0;
  }
  bool UniqueString() const { return kind_ == ValueKind::String && s_->refs.load(std::memory_order_acquire) == 1; }

  // Writable access; a shared text or array is copied first.
  std::string& MutableString();
  ScriptArrayRep& MutableArray();
  // Writable access to a shared array without copying: arrays are reference values.
  ScriptArrayRep& SharedArray() { return *a_; }

  // The platform's variant conversions. Null converts to nothing but text in the lenient form.
  int64_t AsInt64() const;
  int32_t AsInteger() const;  // AsInt64 cut to 32 bits with a range check
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;        // Null and Empty give ""
  std::string AsStrictString() const;  // Null raises EScriptVariantError
  std::vector<std::string> AsStringArray() const;

  std::string TypeName() const;  // "Integer", "String", "Null" ... for messages

 private:
  void Retain() const {
    if (kind_ == ValueKind::String) s_->refs.fetch_add(1, std::memory_order_relaxed);
    else if (kind_ == ValueKind::Array) a_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    if (kind_ == ValueKind::String) {
      if (s_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s_;
    } else if (kind_ == ValueKind::Array) {
      ReleaseArray();
    }
  }
  void ReleaseArray();
  [[noreturn]] void RaiseConvert(const char* target) const;

  ValueKind kind_;
  union {
    int64_t i_;
    double f_;
    uint64_t h_;
    ScriptStringRep* s_;
    ScriptArrayRep* a_;
  };
};

// Text of a float as the run-time library writes it: up to 15 significant digits, '.' as the
// decimal separator.
std::string FloatToText(double value);
// Date and time text "d.m.yyyy h:nn:ss" (time left out at midnight).
std::string ScriptDateTimeText(double days);

// Operators with variant rules: integer op integer stays integer, a float makes a float, a text
// with a number converts, Null propagates through arithmetic. Errors raise EScriptVariantError.
enum class BinaryOp : uint8_t {
  Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Shl, Shr,
  Eq, Ne, Lt, Gt, Le, Ge, In
};
ScriptValue ApplyBinary(BinaryOp op, const ScriptValue& left, const ScriptValue& right);
ScriptValue Negate(const ScriptValue& value);
ScriptValue LogicalNot(const ScriptValue& value);
bool ValuesEqual(const ScriptValue& left, const ScriptValue& right);
