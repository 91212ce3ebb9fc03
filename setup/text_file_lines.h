#pragma once
// Text files as lines: decoding the bytes of a file and splitting its text.

#include <string>
#include <string_view>

#include "platform/base/exceptions.h"
#include "platform/base/string_list.h"

// File bytes that are not text in the encoding the file is read in: the encoding's name and the
// offset (from the file's start, byte-order mark included) of the first byte that breaks it.
class ETextFileEncodingError : public EConvertError {
 public:
  ETextFileEncodingError(std::string encoding, size_t offset);
  const std::string& Encoding() const { return encoding_; }
  size_t Offset() const { return offset_; }

 private:
  std::string encoding_;
  size_t offset_;
};

// Splits a text into lines at CR LF, LF or CR; a final line break adds no empty line.
TStrings SplitTextLines(std::string_view text);
// Decodes file bytes by their byte-order mark (UTF-8, UTF-16 LE/BE), or from the ANSI code page
// without one. Bytes that break that encoding (a malformed UTF-8 sequence, an unpaired
// surrogate or an odd last byte of UTF-16, a byte the code page leaves undefined) raise
// ETextFileEncodingError: nothing of such a file is taken as text with replacement characters.
std::string DecodeTextFileBytes(std::string_view bytes);
