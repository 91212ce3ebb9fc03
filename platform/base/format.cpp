/*
 * Walks the format once, copying plain text and expanding each specifier from a list of typed
 * arguments. An index moves the shared argument cursor, a "*" width or precision consumes an
 * argument, and the type letter picks how the argument is rendered. Each piece is then padded to
 * the width in code points. The helpers zero-pad integers, widen exponents to three digits and
 * trim general floats, and any mismatch raises EConvertError quoting the whole format.
 */
#include "platform/base/format.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/base/text_encoding.h"

namespace {

[[noreturn]] void RaiseBadFormat(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Zero-pads after the sign, so "-5" with precision 2 becomes "-05"; a precision of 0 or less
// leaves the digits unchanged.
std::string WithMinimumDigits(std::string digits, int precision) {
  bool negative = !digits.empty() && digits[0] == '-';
  std::string body = negative ? digits.substr(1) : digits;
  if (precision > 0 && body.size() < static_cast<size_t>(precision))
    body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
  return negative ? "-" + body : body;
}

// "1.5E+03" becomes "1.5E+003": exponents of at least three digits.
std::string WidenExponent(std::string text) {
  size_t e = text.find_first_of("Ee");
  // Needs the letter and the sign that follows it; the digits after the sign are counted and
  // topped up to three.
  if (e == std::string::npos || e + 2 > text.size()) return text;
  size_t digitsStart = e + 2;
  size_t digits = text.size() - digitsStart;
  if (digits < 3) text.insert(digitsStart, 3 - digits, '0');
  return text;
}

std::string GeneralFloat(double value, int precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", precision, value);
  std::string text = buffer;
  size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  std::string exponent = e == std::string::npos ? "" : text.substr(e);
  // Trailing zeros are trimmed only from a mantissa that has a point, so "100" keeps its zeros
  // while "1.500" becomes "1.5" and "2.000" becomes "2".
  if (mantissa.find('.') != std::string::npos) {
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  if (!exponent.empty()) {
    // "E+20" as "E+20", "E-05" as "E-5": no leading zeros in the exponent.
    std::string sign = exponent.substr(1, 1);
    std::string digits = exponent.substr(2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    exponent = "E" + (sign == "-" ? sign : std::string()) + digits;
  }
  return mantissa + exponent;
}

}  // namespace

std::string FormatList(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  // An index specifier resets it, so after "%1:s" a plain "%s" takes argument 2.
  size_t next = 0;  // the argument the next specifier takes
  size_t i = 0;

  auto takeArgument = [&]() -> const FormatArg& {
    if (next >= args.size()) RaiseBadFormat(format);
    return args[next++];
  };
  auto readNumber = [&](int& value) -> bool {
    if (i < format.size() && format[i] == '*') {
      const FormatArg& arg = takeArgument();
      if (arg.kind() == FormatArg::Kind::Integer) value = static_cast<int>(arg.integer());
      else if (arg.kind() == FormatArg::Kind::Unsigned) value = static_cast<int>(arg.unsignedValue());
      else RaiseBadFormat(format);
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // Stops the number before it overflows int: a value above 100000 raises before another digit
      // is added.
      if (value > 100000) RaiseBadFormat(format);
      value = value * 10 + (format[i] - '0');
      ++i;
      any = true;
    }
    return any;
  };

  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) RaiseBadFormat(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }

    // [index:]
    size_t save = i;
    int index = 0;
    bool digits = false;
    // The digits count as an index only when a colon follows. Otherwise i goes back and they are
    // read again as the width, so "%10s" has width 10.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && index < 100000) {
      index = index * 10 + (format[i] - '0');
      ++i;
      digits = true;
    }
    if (digits && i < format.size() && format[i] == ':') {
      // An index past the end is caught later by takeArgument, so "%3:s" with one argument raises.
      next = static_cast<size_t>(index);
      ++i;
    } else {
      i = save;
    }
    bool leftAlign = false;
    if (i < format.size() && format[i] == '-') {
      leftAlign = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    // A negative "*" width left-aligns, so a width of -4 turns "x" into "x   ".
    if (width < 0) {
      leftAlign = true;
      width = -width;
    }
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      int value = 0;
      readNumber(value);
      precision = value;
    }
    if (i >= format.size()) RaiseBadFormat(format);
    // OR-ing 0x20 lowers an ASCII capital, so 'D' and 'd' reach the same case.
    char type = static_cast<char>(format[i] | 0x20);  // letter case does not matter
    ++i;

    // The argument is taken after any "*" arguments, so "%*s" reads the width first and the text
    // second.
    const FormatArg& arg = takeArgument();
    std::string piece;
    switch (type) {
      case 'd': {
        if (arg.kind() == FormatArg::Kind::Integer) piece = std::to_string(arg.integer());
        else if (arg.kind() == FormatArg::Kind::Unsigned) piece = std::to_string(arg.unsignedValue());
        else RaiseBadFormat(format);
        piece = WithMinimumDigits(piece, precision);
        break;
      }
      case 'u': {
        uint64_t value;
        if (arg.kind() == FormatArg::Kind::Unsigned) value = arg.unsignedValue();
        else if (arg.kind() == FormatArg::Kind::Integer) {
          int64_t v = arg.integer();
          // A negative 32-bit value prints as its unsigned 32-bit reading.
          value = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
        } else RaiseBadFormat(format);
        piece = WithMinimumDigits(std::to_string(value), precision);
        break;
      }
      case 'x': {
        uint64_t value;
        if (arg.kind() == FormatArg::Kind::Unsigned) value = arg.unsignedValue();
        else if (arg.kind() == FormatArg::Kind::Integer) {
          int64_t v = arg.integer();
          value = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
        } else RaiseBadFormat(format);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%" PRIX64, value);
        // Hex comes out in upper case and is zero-padded as %d is, so 255 with precision 4 gives
        // "00FF".
        piece = WithMinimumDigits(buffer, precision);
        break;
      }
      case 's': {
        if (arg.kind() != FormatArg::Kind::Text) RaiseBadFormat(format);
        std::string_view text = arg.text();
        // "%.2s" of "abc" gives "ab", the prefix taken through CodePointPrefix.
        if (precision >= 0) text = CodePointPrefix(text, static_cast<size_t>(precision));
        piece = text;
        break;
      }
      case 'f':
      case 'e':
      case 'g': {
        double value;
        if (arg.kind() == FormatArg::Kind::Float) value = arg.floatValue();
        else RaiseBadFormat(format);
        char buffer[400];
        if (type == 'f') {
          // %f defaults to 2 decimals and caps the precision at 18, so 1.5 gives "1.50".
          std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 2 : std::min(precision, 18), value);
          piece = buffer;
        } else if (type == 'e') {
          // Precision for %e counts significant digits, so printf gets one less; the default of 15
          // turns 1234.5 into "1.23450000000000E+003" after widening.
          int digits = precision < 0 ? 15 : std::clamp(precision, 1, 18);
          std::snprintf(buffer, sizeof buffer, "%.*E", digits - 1, value);
          piece = WidenExponent(buffer);
        } else {
          piece = GeneralFloat(value, precision < 0 ? 15 : std::clamp(precision, 1, 18));
        }
        break;
      }
      case 'p': {
        if (arg.kind() != FormatArg::Kind::Pointer) RaiseBadFormat(format);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(arg.pointer()));
        piece = buffer;
        break;
      }
      default:
        RaiseBadFormat(format);
    }
    // Width is measured through CodePointCount, so "%4s" of "čž" pads with two spaces.
    size_t length = CodePointCount(piece);
    if (static_cast<size_t>(width) > length) {
      std::string pad(static_cast<size_t>(width) - length, ' ');
      piece = leftAlign ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}
