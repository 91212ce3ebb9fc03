#pragma once
// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and "=" padding, in
// two layouts: one unbroken line, and the MIME layout of 76-character lines joined by CR LF with
// no line break after the last line.

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);

// Decodes the text in groups of four characters. Never fails: a character outside the alphabet
// counts as the digit 0, "=" ends the data of its group, and an incomplete last group is dropped.
std::string Base64Decode(std::string_view text);

std::string MimeBase64Encode(std::string_view bytes);

// Skips every character outside the alphabet (line breaks among them), then decodes as
// Base64Decode does.
std::string MimeBase64Decode(std::string_view text);
