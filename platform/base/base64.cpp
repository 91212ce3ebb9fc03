/*
 * Converts bytes to Base64 text and back, either as one unbroken line or in the MIME layout.
 * Encoding turns each three bytes into four alphabet digits and pads the last group; decoding
 * reads groups of four characters and never fails. The MIME functions only add or strip line
 * breaks around the plain encoder and decoder.
 */
#include "platform/base/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMimeLineLength = 76;

// The digit of an alphabet character, -1 for any other character.
int DigitOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // This is the exact output length, because every started group of three bytes gives four
  // characters: 4 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) n |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // One leftover byte has 8 bits, enough for two digits plus "=="; two leftover bytes have 16
    // bits, enough for three digits plus "=", so "fo" becomes "Zm8=".
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t n = 0;
    int digits = 0;  // digits before the first "=" of the group
    bool padded = false;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') padded = true;
      const int digit = DigitOf(c);
      if (!padded) ++digits;
      // A padded or foreign character still shifts in a zero digit, so the 24 bits stay aligned
      // and the bytes come from bits 23-16, 15-8 and 7-0.
      n = (n << 6) | static_cast<uint32_t>(padded || digit < 0 ? 0 : digit);
    }
    const int byteCount = digits >= 4 ? 3 : digits == 3 ? 2 : digits == 2 ? 1 : 0;
    for (int b = 0; b < byteCount; ++b) out += static_cast<char>((n >> (16 - 8 * b)) & 0xFF);
  }
  return out;
}

std::string MimeBase64Encode(std::string_view bytes) {
  const std::string plain = Base64Encode(bytes);
  std::string out;
  out.reserve(plain.size() + plain.size() / kMimeLineLength * 2);
  for (size_t i = 0; i < plain.size(); i += kMimeLineLength) {
    if (i > 0) out += "\r\n";
    out.append(plain, i, kMimeLineLength);
  }
  return out;
}

std::string MimeBase64Decode(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (DigitOf(c) >= 0 || c == '=') kept += c;
  }
  return Base64Decode(kept);
}
