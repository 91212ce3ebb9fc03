#pragma once
// Checks of text that comes from outside (file names, archive entries, downloaded documents):
// whether bytes are well-formed UTF-8, and how to show bytes that are not in a message.

#include <string>
#include <string_view>

// Whether `text` is well-formed UTF-8 (RFC 3629): shortest forms only, no surrogates, nothing
// above U+10FFFF. The empty text is valid.
bool IsValidUtf8(std::string_view text);
// The offset of the first byte of `text` at which no well-formed sequence starts, or
// std::string_view::npos when the whole text is well-formed.
size_t FirstInvalidUtf8Byte(std::string_view text);

// `text` for a message: its well-formed UTF-8 as it is, every other byte as "\xHH", so that the
// message itself stays valid text.
std::string EscapeInvalidUtf8(std::string_view text);
