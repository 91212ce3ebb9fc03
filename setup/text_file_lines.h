#pragma once
// Text files as lines: decoding the bytes of a file and splitting its text.

#include <string>
#include <string_view>

#include "platform/base/string_list.h"

// Splits a text into lines at CR LF, LF or CR; a final line break adds no empty line.
TStrings SplitTextLines(std::string_view text);
// Decodes file bytes by their byte-order mark (UTF-8, UTF-16 LE/BE), or from the ANSI code page.
std::string DecodeTextFileBytes(std::string_view bytes);
