/*
 * Checks and escapes UTF-8 with one left-to-right scan built on SequenceLength. SequenceLength
 * answers the length of the well-formed sequence at an offset, or 0. FirstInvalidUtf8Byte stops at
 * the first 0, and IsValidUtf8 compares that result with npos. EscapeInvalidUtf8 copies good
 * sequences whole and escapes one bad byte at a time before resuming.
 */
#include "platform/base/utf8_validity.h"

#include <cstdio>

namespace {

// The length of the well-formed sequence at text[i], or 0 when none starts there.
size_t SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  // Only the second byte's range depends on the lead byte. Later bytes just need the 10xxxxxx
  // pattern.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // Leads C0 and C1 are rejected because they could only encode code points below 0x80, which are
  // overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  if (lead == 0xE0) low = 0xA0;  // overlong
  if (lead == 0xED) high = 0x9F;  // surrogates
  if (lead == 0xF0) low = 0x90;  // overlong
  if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  // The length is checked before any continuation byte is read, so a sequence cut at the end, such
  // as a lone "\xC4", returns 0 without reading past the text.
  if (i + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((byte(k) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

size_t FirstInvalidUtf8Byte(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

bool IsValidUtf8(std::string_view text) { return FirstInvalidUtf8Byte(text) == std::string_view::npos; }

std::string EscapeInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    char escaped[5];
    // Five bytes hold the four characters of "\xHH" plus the terminating null.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
    out += escaped;
    // Only the lead byte is escaped, and the bytes after it are tried again. E0 80 AF gives three
    // escapes: E0 fails because 0x80 is below the 0xA0 minimum, and 80 and AF are not lead bytes.
    ++i;
  }
  return out;
}
