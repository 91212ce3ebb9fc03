/*
 * Checks TUser's text form at the int32 limits, and its byte image against a worked little-endian
 * layout. It also checks a round trip, and images one byte short and one byte over.
 */
#include "common/user.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

namespace {

TEST(TUserTest, TextForm) {
  EXPECT_EQ((TUser{2, 15, -1}.GetAsstring()), "UserType:2;QK:15;Divize:-1");
  EXPECT_EQ((TUser{INT32_MIN, 0, INT32_MAX}.GetAsstring()), "UserType:-2147483648;QK:0;Divize:2147483647");
}

TEST(TUserTest, ImageIsThreeLittleEndianIntegers) {
  const TUser user{1, 0x01020304, -2};
  const auto image = user.ToImage();
  const std::array<uint8_t, 12> expected{1, 0, 0, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(image, expected);
  EXPECT_EQ(TUser::FromImage(std::string(image.begin(), image.end())), user);
  EXPECT_THROW(TUser::FromImage(std::string(11, '\0')), EConvertError);
  EXPECT_THROW(TUser::FromImage(std::string(13, '\0')), EConvertError);
}

}  // namespace
