#pragma once
// File names, which are bytes, and the system's text (UTF-8), in both directions.
//
// Linux file names are bytes in whatever charset their maker's locale had. When the calling
// thread's locale charset is UTF-8, or the plain ASCII of the C/POSIX locale, file names are
// UTF-8 bytes. When it is another charset (an 8-bit locale such as cs_CZ.ISO-8859-2), every file
// name is in that charset: a name read from the file system is converted from it, and a name
// written to the file system is converted to it, so a file keeps its bytes through an archive.
// Conversions are strict: a byte or character the charset does not define fails the whole name.

#include <optional>
#include <string>
#include <string_view>

// The text of a file name: under a UTF-8 or ASCII locale the name itself, nullopt when it is
// not valid UTF-8; under another charset the name read in it, nullopt when it cannot be read.
std::optional<std::string> FileNameAsUtf8(std::string_view fileName);

// The file name that spells `text` (UTF-8), nullopt when `text` is not valid UTF-8: under a
// UTF-8 or ASCII locale the text itself; under another charset the text in it, nullopt when the
// charset cannot spell it.
std::optional<std::string> FileNameFromUtf8(std::string_view text);

// A name a caller gives as text (an archive's entry name): as it is when it is valid UTF-8, else
// read as a file name (FileNameAsUtf8), so that the Latin-2 and the UTF-8 spelling of a Czech
// name give the same text under a Latin-2 locale.
std::optional<std::string> NameAsUtf8(std::string_view name);
