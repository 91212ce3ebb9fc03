#pragma once
// Names that come from the file system or a caller as bytes, taken as the system's text (UTF-8).
//
// Linux file names are bytes in whatever charset their maker's locale had. A name that is valid
// UTF-8 is taken as it is; otherwise, when the calling thread's locale has another charset (a
// Latin-2 locale such as cs_CZ.ISO-8859-2), the name is read in that charset, so that the Latin-2
// and the UTF-8 spelling of a Czech name give the same text.

#include <optional>
#include <string>
#include <string_view>

// The name as UTF-8, or nullopt when it is not valid UTF-8 and the locale's charset is UTF-8
// too or cannot read it either (bytes above 0x7F in the C locale).
std::optional<std::string> NameAsUtf8(std::string_view name);
