/*
 * Tests the variant conversions, including the ones that must raise, equality across kinds, and
 * the millisecond text form of a date and time.
 */
#include "platform/fb/variant.h"

#include <gtest/gtest.h>

TEST(Variant, ConversionsAndTheirFailures) {
  EXPECT_EQ(Variant(int32_t{42}).AsString(), "42");
  EXPECT_EQ(Variant("17").AsInteger(), 17);
  EXPECT_EQ(Variant(int64_t{1} << 40).AsInt64(), int64_t{1} << 40);
  // 2^40 fits in Int64 but not in 32 bits, so AsInteger raises.
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantError);
  EXPECT_THROW(Variant::Null().AsString(), EVariantError);
  EXPECT_THROW(Variant("abc").AsInteger(), EVariantError);
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_TRUE(Variant("true").AsBoolean());
}

TEST(Variant, ComparisonAcrossNumericKinds) {
  EXPECT_TRUE(Variant(int32_t{5}) == Variant(int64_t{5}));
  EXPECT_TRUE(Variant(int32_t{5}) == Variant(5.0));
  EXPECT_FALSE(Variant(int32_t{5}) == Variant("5"));
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  // Empty and Null are different kinds, and neither is numeric, so they compare unequal.
  EXPECT_FALSE(Variant() == Variant::Null());
}

TEST(TDateTime, TextToTheMillisecond) {
  const TDateTime t = EncodeDateTime(2026, 12, 16, 13, 45, 30, 250);
  EXPECT_EQ(DateTimeToText(t), "2026-12-16 13:45:30.250");
}
