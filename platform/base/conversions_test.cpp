/*
 * Checks the integer parser's accepted forms, its rejections with their exact message, the 64-bit
 * limits, and the trim and case helpers.
 */
#include "platform/base/conversions.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"

TEST(ConversionsTest, StrToIntAcceptsPlatformForms) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},           {"7", 7},
      {"-1", -1},         {"+5", 5},
      {"  12", 12},       {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"$1F", 31},
      {"0x10", 16},       {"$FFFFFFFF", -1},
      {"-$10", -16},      {"007", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, StrToInt(c.text)) << c.text;
}

TEST(ConversionsTest, StrToIntRejects) {
  // Each text breaks one rule: it has no digits, holds a fraction, a trailing blank, a letter or
  // an exponent, lies one past either 32-bit end, or is the hexadecimal value 2^32.
  const char* texts[] = {"", " ", "-", "$", "1.5", "12 ", "a1", "2147483648", "-2147483649", "$100000000", "1e3"};
  for (const char* text : texts) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ("'" + std::string(text) + "' is not a valid integer value", e.Message());
    }
  }
}

TEST(ConversionsTest, Int64Range) {
  EXPECT_EQ(INT64_MAX, StrToInt64("9223372036854775807"));
  EXPECT_EQ(INT64_MIN, StrToInt64("-9223372036854775808"));
  EXPECT_FALSE(TryStrToInt64("9223372036854775808"));
  EXPECT_EQ(-1, StrToInt64("$FFFFFFFFFFFFFFFF"));
  // This value fits in 64 bits although it lies past the 32-bit range.
  EXPECT_EQ(4294967295LL, StrToInt64("4294967295"));
}

TEST(ConversionsTest, TrimAndCase) {
  EXPECT_EQ("a b", Trim(" \t a b\r\n"));
  EXPECT_EQ("a ", TrimLeft("  a "));
  EXPECT_EQ("  a", TrimRight("  a \x01"));
  // The bytes of "Č" are not a-z, so they stay as they are.
  EXPECT_EQ("ABC_Č", UpperCase("abc_Č"));
  EXPECT_TRUE(SameText("Varnex", "VARNEX"));
  EXPECT_FALSE(SameText("Varnex", "Varne"));
}
