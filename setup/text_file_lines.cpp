/*
 * Turns the bytes of a text file into UTF-8 and splits text into lines. The encoding comes from a
 * byte-order mark, or from the ANSI code page when there is none. Each path validates the whole
 * input before converting it. A failure throws ETextFileEncodingError with the offset of the first
 * bad byte, counted from the file start with the mark included.
 */
#include "setup/text_file_lines.h"

#include "platform/base/format.h"
#include "platform/base/text_encoding.h"
#include "platform/base/utf8_validity.h"

TStrings SplitTextLines(std::string_view text) {
  TStrings lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one break, and a lone CR or LF as one each: "a\r\n\nb" gives "a", "", "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr size_t kUtf16MarkBytes = 2;

// The UTF-16 units after the byte-order mark; the first unpaired surrogate or an odd last byte
// raises the encoding error with its file offset.
std::u16string Utf16Units(std::string_view bytes, bool littleEndian) {
  const char* encoding = littleEndian ? "UTF-16LE" : "UTF-16BE";
  std::u16string units;
  units.reserve(bytes.size() / 2);
  size_t i = kUtf16MarkBytes;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  // An odd byte left over is the error. With 5 bytes, one unit is read from bytes 2 and 3, and
  // offset 4 is reported.
  if (i < bytes.size()) throw ETextFileEncodingError(encoding, i);
  for (size_t k = 0; k < units.size(); ++k) {
    const char16_t unit = units[k];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // A high surrogate followed by a low one is a pair, so the low unit is skipped.
    if (high && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
      ++k;
    } else if (high || low) {
      // The offset points at the first byte of the bad unit.
      throw ETextFileEncodingError(encoding, kUtf16MarkBytes + 2 * k);
    }
  }
  return units;
}

}  // namespace

ETextFileEncodingError::ETextFileEncodingError(std::string encoding, size_t offset)
    : EConvertError(Format("Bajt na pozici %d není znakem kódování %s", static_cast<int64_t>(offset), encoding)),
      encoding_(std::move(encoding)),
      offset_(offset) {}

std::string DecodeTextFileBytes(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) {
    const std::string_view text = bytes.substr(kUtf8Mark.size());
    const size_t bad = FirstInvalidUtf8Byte(text);
    // The offset adds the mark's 3 bytes so that it counts from the file start.
    if (bad != std::string_view::npos) throw ETextFileEncodingError("UTF-8", kUtf8Mark.size() + bad);
    return std::string(text);
  }
  const bool littleEndian = bytes.starts_with("\xFF\xFE");
  if (littleEndian || bytes.starts_with("\xFE\xFF")) return Utf16ToUtf8(Utf16Units(bytes, littleEndian));
  // Without a mark the whole input, from offset 0, is checked against the code page.
  const std::string codePage = AnsiCodePage();
  const size_t bad = FirstUndecodableByte(bytes, codePage);
  if (bad != std::string_view::npos) throw ETextFileEncodingError(codePage, bad);
  return CodePageToUtf8(bytes, codePage);
}
