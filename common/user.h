#pragma once
// The workstation's user record and its text and binary forms.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TUser {
  int32_t UserType = 0;  // 1: logs in under the role "RO", any other value under "QK"
  int32_t QK = 0;
  int32_t Divize = 0;

  // "UserType:%d;QK:%d;Divize:%d"
  std::string GetAsstring() const;

  static constexpr size_t ImageSize = 12;
  // The three fields in order as little-endian signed 32-bit integers.
  std::array<uint8_t, ImageSize> ToImage() const;
  // Reads an image of exactly ImageSize bytes; raises EConvertError for any other size.
  static TUser FromImage(std::string_view image);

  bool operator==(const TUser&) const = default;
};
