/*
 * Converts text between UTF-8, UTF-16 and iconv code pages, replacing anything malformed or
 * unrepresentable instead of failing, and measures UTF-8 by its lead bytes. NextCodePoint is the
 * one UTF-8 decoder: Utf8ToUtf16 and SanitizeUtf8 both step through it, and AppendUtf8 re-encodes
 * what it yields. Code-page conversions open an iconv descriptor that closes itself. RunIconv
 * drives that descriptor, growing its buffer and writing a replacement for each unit iconv
 * rejects. FirstUndecodableByte runs the same kind of descriptor only to find where decoding
 * stops.
 */
#include "platform/base/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/base/exceptions.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Example: U+20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Decodes one code point at text[i], advancing i; malformed input yields U+FFFD.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int extra;
  char32_t cp;
  char32_t minimum;
  // The lead's prefix sets how many continuation bytes follow and the smallest code point that
  // length may carry, so overlong forms are caught below. Continuation bytes (10xxxxxx) and leads
  // of 0xF8 and above fall to the last branch: one replacement per byte.
  if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; minimum = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; minimum = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; minimum = 0x10000; }
  else { ++i; return kReplacement; }
  // A broken sequence is replaced as a whole up to the first byte that does not continue it
  // (the "maximal subpart" rule), so "\xE2\x82" at the end is one replacement character.
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
      // Skips the lead and the k-1 continuations already read: for "x\xE2\x82", i goes from 1 to
      // 3.
      i += k;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  // For an overlong form, a value beyond U+10FFFF or a surrogate, only the lead is consumed, so
  // each of its continuation bytes becomes a replacement next; "\xC0\xAF" gives two.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::unique_ptr<void, IconvCloser> OpenIconv(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EConvertError("Unknown code page conversion " + from + " to " + to);
  return std::unique_ptr<void, IconvCloser>(cd);
}

// Runs iconv over input; a character that cannot be converted is replaced by `replacement`
// (already in the target encoding) and skipped: one byte, or one whole character when the
// input is UTF-8 (unitSize 0).
std::string RunIconv(iconv_t cd, std::string_view input, std::string_view replacement, size_t unitSize) {
  std::string out;
  // A first guess at the output size; E2BIG below doubles it until the output fits.
  out.resize(input.size() * 2 + 16);
  // iconv takes char** but only reads the input.
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t written = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + written;
    size_t outLeft = out.size() - written;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // iconv advanced outPtr, so the count written so far is recomputed from what is left.
    written = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {
      // EILSEQ or EINVAL: skip one unit and write the replacement.
      size_t unit = unitSize ? unitSize : Utf8SequenceLength(std::string_view(in, inLeft));
      size_t skip = std::min(unit, inLeft);
      in += skip;
      inLeft -= skip;
      if (out.size() - written < replacement.size()) out.resize(out.size() * 2 + replacement.size());
      out.replace(written, replacement.size(), replacement);
      written += replacement.size();
      // Resets the descriptor's shift state after the skip so that the next call starts clean.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(written);
  return out;
}

// Only valid UTF-8 goes into iconv, so that its failures mean "not in the code page".
std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Re-encoding every decoded code point turns each malformed part into EF BF BD.
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    // Above U+FFFF the code point splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // A high surrogate followed by a low one is joined back: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600. Either half alone becomes U+FFFD.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
        ++i;
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view text, const std::string& codePage) {
  auto cd = OpenIconv(codePage, "UTF-8");
  // unitSize 0 skips one whole UTF-8 character per failure, so each unrepresentable character
  // becomes a single "?".
  return RunIconv(static_cast<iconv_t>(cd.get()), SanitizeUtf8(text), "?", 0);
}

std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage) {
  auto cd = OpenIconv("UTF-8", codePage);
  // A byte the code page cannot decode is skipped alone and becomes U+FFFD.
  return RunIconv(static_cast<iconv_t>(cd.get()), bytes, "\xEF\xBF\xBD", 1);
}

size_t FirstUndecodableByte(std::string_view bytes, const std::string& codePage) {
  auto cd = OpenIconv("UTF-8", codePage);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char out[4096];
  // The output is thrown away. E2BIG only means the 4096-byte buffer filled and iconv has advanced
  // in, so the loop goes on from there: 5000 'x' followed by 0x98 gives 5000.
  while (inLeft > 0) {
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
    // Any other error leaves in at the byte iconv stopped on.
    if (errno != E2BIG) return static_cast<size_t>(in - bytes.data());
  }
  return std::string_view::npos;
}

std::string AnsiCodePage() {
  const char* value = std::getenv("VARNEX_ANSI_CODEPAGE");
  // An empty setting counts as unset.
  return value && *value ? value : "CP1250";
}

std::string Utf8ToAnsi(std::string_view text) { return Utf8ToCodePage(text, AnsiCodePage()); }

std::string AnsiToUtf8(std::string_view bytes) { return CodePageToUtf8(bytes, AnsiCodePage()); }

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

size_t CodePointOffset(std::string_view text, size_t index) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Stray continuation bytes belong to the code point before them: in "€x€", index 2 is at
      // offset 4.
      if (seen == index) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string_view CodePointPrefix(std::string_view text, size_t limit) {
  return text.substr(0, CodePointOffset(text, limit));
}

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // ASCII and continuation bytes both announce 1; leads of 0xF8 and above announce 4.
  const size_t announced = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Clamped to the end of the text, so "\xE2\x82" gives 2.
  const size_t length = std::min(announced, text.size() - at);
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return i;
  return length;
}
