/*
 * Converts TUser to its text form and to a fixed 12-byte image and back; FromImage reads exactly
 * the layout ToImage writes, so a round trip gives back equal fields.
 */
#include "common/user.h"

#include "platform/base/exceptions.h"
#include "platform/base/format.h"

std::string TUser::GetAsstring() const { return Format("UserType:%d;QK:%d;Divize:%d", UserType, QK, Divize); }

std::array<uint8_t, TUser::ImageSize> TUser::ToImage() const {
  std::array<uint8_t, ImageSize> image{};
  const int32_t fields[3] = {UserType, QK, Divize};
  for (size_t f = 0; f < 3; ++f) {
    const uint32_t value = static_cast<uint32_t>(fields[f]);
    // Bytes go least significant first: 0x01020304 becomes 04 03 02 01, and -2, cast to unsigned,
    // becomes FE FF FF FF.
    for (size_t b = 0; b < 4; ++b) image[f * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  return image;
}

TUser TUser::FromImage(std::string_view image) {
  if (image.size() != ImageSize)
    throw EConvertError(Format("user record image of %d bytes, expected %d", static_cast<int64_t>(image.size()),
                               static_cast<int64_t>(ImageSize)));
  int32_t fields[3];
  for (size_t f = 0; f < 3; ++f) {
    uint32_t value = 0;
    // The uint8_t cast before widening keeps a char above 0x7F from sign-extending into the higher
    // bytes.
    for (size_t b = 0; b < 4; ++b) value |= static_cast<uint32_t>(static_cast<uint8_t>(image[f * 4 + b])) << (8 * b);
    fields[f] = static_cast<int32_t>(value);
  }
  return TUser{fields[0], fields[1], fields[2]};
}
