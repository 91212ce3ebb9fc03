#pragma once
// Text is UTF-8 inside the system. These convert at the edges: UTF-16 for the setup library's
// C exports, a single-byte code page (CP1250 by default) for the database charset and the files
// that are written in the "ANSI code page".
//
// Conversions never fail on content: a malformed UTF-8 or UTF-16 sequence becomes U+FFFD, and a
// character the code page cannot hold becomes "?", as the platform's own conversions do.

#include <string>
#include <string_view>

// The code points of UTF-8 text, counted as the bytes that do not continue a sequence
// (10xxxxxx), so that malformed text still counts every lead byte once.
size_t CodePointCount(std::string_view text);
// The byte offset of code point `index` (0-based) by the same count; text.size() past the end.
size_t CodePointOffset(std::string_view text, size_t index);
// The leading `limit` code points of text by the same count (the whole text when it has fewer).
std::string_view CodePointPrefix(std::string_view text, size_t limit);

// The bytes of the UTF-8 sequence that begins at text[at]: the length its lead byte announces,
// cut short at the first byte that does not continue it (10xxxxxx) or at the end of the text;
// 1 for a byte that leads no sequence. `at` must lie inside the text.
size_t Utf8SequenceLength(std::string_view text, size_t at = 0);

// Appends the UTF-8 form of code point cp (at most U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t cp);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Conversions to and from a code page named as iconv knows it ("CP1250", "WINDOWS-1250", ...).
// An unknown code page name raises EConvertError.
std::string Utf8ToCodePage(std::string_view text, const std::string& codePage);
std::string CodePageToUtf8(std::string_view bytes, const std::string& codePage);
// The offset of the first byte of `bytes` that starts no character of the code page (a byte the
// code page leaves undefined, or a sequence cut short), or std::string_view::npos when none.
size_t FirstUndecodableByte(std::string_view bytes, const std::string& codePage);

// The code page of the "ANSI" files: the setting VARNEX_ANSI_CODEPAGE, default "CP1250".
std::string AnsiCodePage();
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view bytes);
