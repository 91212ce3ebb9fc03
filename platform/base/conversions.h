#pragma once
// Text-to-number conversions with the platform's rules: optional leading blanks, an optional
// sign, decimal digits or a hexadecimal number after "$" or "0x"; nothing may follow.
// A rejected text raises EConvertError "'<text>' is not a valid integer value".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
std::optional<int32_t> TryStrToInt(std::string_view text);
std::optional<int64_t> TryStrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);

// Blanks and control characters (code <= 32) removed at both ends, or at one.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII letter case only: names of keys, tables and identifiers compare that way.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
