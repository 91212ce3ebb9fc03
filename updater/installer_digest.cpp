/*
 * Turns an installer digest text into its 64 bytes. ParseInstallerDigest trims blanks around the
 * text, tries the hex form and then falls back to Base64. A text of the wrong length or alphabet
 * gives nothing rather than an error.
 */
#include "updater/installer_digest.h"

#include <string>

#include "platform/base/base64.h"

namespace {

// Two hex digits per byte, so 128 digits for the 64 digest bytes.
constexpr size_t kHexDigits = 2 * kSha512Size;
// 64 bytes are 21 full groups of three and one byte left: 84 + 4 characters, the last two "=".
constexpr size_t kBase64Chars = 88;

// Accepts a digit in either case; any other character gives -1, which FromHex takes as a refusal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The length is checked first so the paired indexing stays inside the text. Byte i comes from
// digits 2i and 2i+1, high digit first: "a5" gives 10*16+5 = 165.
std::optional<TSha512Digest> FromHex(std::string_view text) {
  if (text.size() != kHexDigits) return std::nullopt;
  TSha512Digest digest{};
  for (size_t i = 0; i < kSha512Size; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return digest;
}

// Only CR and LF are dropped before counting. A blank inside the text leaves a wrong length or a
// non-digit, so the text is refused.
std::optional<TSha512Digest> FromBase64(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    digits += c;
  }
  if (digits.size() != kBase64Chars || digits.compare(kBase64Chars - 2, 2, "==") != 0) return std::nullopt;
  // Checks the 86 characters before the two "=" of padding. With the length check above, this is
  // the only layout that reaches Base64Decode.
  for (size_t i = 0; i + 2 < kBase64Chars; ++i) {
    if (!IsBase64Digit(digits[i])) return std::nullopt;
  }
  const std::string bytes = Base64Decode(digits);
  // The decoded size is checked again; any count other than 64 gives nothing.
  if (bytes.size() != kSha512Size) return std::nullopt;
  TSha512Digest digest{};
  for (size_t i = 0; i < kSha512Size; ++i) digest[i] = static_cast<uint8_t>(bytes[i]);
  return digest;
}

}  // namespace

std::optional<TSha512Digest> ParseInstallerDigest(std::string_view text) {
  const std::string_view core = Trimmed(text);
  if (std::optional<TSha512Digest> hex = FromHex(core)) return hex;
  return FromBase64(core);
}
