/*
 * Parses integers with the platform's text rules and offers trimming and ASCII case helpers. One
 * parser serves both the 32-bit and the 64-bit conversions: the Try forms answer an empty
 * optional, the StrTo forms raise EConvertError, and StrToIntDef returns the fallback. Trimming
 * drops every byte up to the space character at the chosen ends, and case changes touch only ASCII
 * letters.
 */
#include "platform/base/conversions.h"

#include <cstdint>

#include "platform/base/exceptions.h"

namespace {

// Parses a signed integer of `bits` (32 or 64) bits. Decimal texts must fit the signed range; a
// hexadecimal text may use the whole unsigned range of the width and then reads as its two's
// complement, as the platform's conversion does ("$FFFFFFFF" is -1 as a 32-bit integer).
std::optional<int64_t> ParseInteger(std::string_view text, int bits) {
  // Only spaces are skipped here, not tabs, and nothing may follow the digits, so "12 " is
  // rejected.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A text that ends right after the sign or the prefix, such as "-" or "$", has no digits.
  if (i >= text.size()) return std::nullopt;

  const uint64_t signedMax = bits == 32 ? INT32_MAX : INT64_MAX;
  // A negative decimal may reach one past the signed maximum, so -2147483648 passes with a limit
  // of 2147483648. Hexadecimal allows the whole unsigned width, whatever the sign.
  const uint64_t limit = base == 16 ? (bits == 32 ? UINT32_MAX : UINT64_MAX) : signedMax + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // Rejects before the value overflows: for "2147483648" the last digit 8 meets magnitude
    // 214748364, which exceeds (2147483647 - 8) / 10 = 214748363.
    if (magnitude > (limit - digit) / base) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  // Two's complement in the given width; unsigned arithmetic keeps every step defined.
  uint64_t value = negative ? (~magnitude + 1) : magnitude;
  // Keeps the low 32 bits, so a magnitude of 0xFFFFFFFF reads as -1.
  if (bits == 32) return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value)));
  return static_cast<int64_t>(value);
}

[[noreturn]] void RaiseNotInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// The unsigned cast keeps bytes from 128 up, such as those of UTF-8 letters, from counting as
// blanks.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view text) {
  auto value = ParseInteger(text, 32);
  if (!value) return std::nullopt;
  // No bits are lost here, because the 32-bit parse already yields a value in the int32 range.
  return static_cast<int32_t>(*value);
}

std::optional<int64_t> TryStrToInt64(std::string_view text) {
  return ParseInteger(text, 64);
}

int32_t StrToInt(std::string_view text) {
  auto value = TryStrToInt(text);
  if (!value) RaiseNotInteger(text);
  return *value;
}

int64_t StrToInt64(std::string_view text) {
  auto value = TryStrToInt64(text);
  if (!value) RaiseNotInteger(text);
  return *value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) { return TryStrToInt(text).value_or(fallback); }

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsTrimmed(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsTrimmed(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The byte lengths must match first; then each pair of bytes is compared after folding a-z to
// upper case.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}
