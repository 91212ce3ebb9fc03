#pragma once
// Printf-style formatting with the rules of the message texts of this system:
//   %[index:][-][width][.precision]type      type: d u x s f e g   and %% for a percent sign
// An index ("%1:s") selects the argument and the following specifiers continue after it.
// A specifier whose argument is missing or of the wrong kind raises EConvertError
// ("Format '<format>' invalid or incompatible with argument"); surplus arguments are ignored.
// "*" as width or precision takes the value from the next (integer) argument.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/exceptions.h"

class FormatArg {
 public:
  enum class Kind { Integer, Unsigned, Float, Text, Pointer };

  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>)
  FormatArg(T value) : kind_(Kind::Integer), integer_(value) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FormatArg(T value) : kind_(Kind::Unsigned), unsigned_(value) {}
  FormatArg(bool value) : kind_(Kind::Integer), integer_(value ? 1 : 0) {}
  FormatArg(char value) : kind_(Kind::Text), text_(1, value) {}
  FormatArg(double value) : kind_(Kind::Float), float_(value) {}
  FormatArg(float value) : kind_(Kind::Float), float_(value) {}
  FormatArg(long double value) : kind_(Kind::Float), float_(static_cast<double>(value)) {}
  FormatArg(std::string_view value) : kind_(Kind::Text), text_(value) {}
  FormatArg(const std::string& value) : kind_(Kind::Text), text_(value) {}
  FormatArg(const char* value) : kind_(Kind::Text), text_(value ? value : "") {}
  FormatArg(const void* value) : kind_(Kind::Pointer), pointer_(value) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  uint64_t unsignedValue() const { return unsigned_; }
  double floatValue() const { return float_; }
  const std::string& text() const { return text_; }
  const void* pointer() const { return pointer_; }

 private:
  Kind kind_;
  int64_t integer_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  std::string text_;
  const void* pointer_ = nullptr;
};

std::string FormatList(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return FormatList(format, list);
}
