/*
 * Exercises the version type through its public functions: parsing text into parts, the errors
 * raised by bad parts, and what a failed Create does to the value and the tag. It also covers the
 * bit views sharing one packed value, signed ordering, wrapping differences, encode/decode round
 * trips and the text forms. Case tables run in loops whose messages name the failing input, so one
 * bad case does not hide the others.
 */
#include "common/version.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/base/exceptions.h"

namespace {

TEST(VersionTest, TextToVersion) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "0.0.0.0"},
      {"7", "7.0.0.0"},
      {"1.2", "1.2.0.0"},
      {"1.2.", "1.2.0.0"},
      {"1.2.3.4", "1.2.3.4"},
      {"1.2.3.4.5", "1.2.3.4"},
      {"1.2.3.4.x", "1.2.3.4"},
      {"1.2.3.4..", "1.2.3.4"},
      {"65536.1", "0.1.0.0"},
      {"65537", "1.0.0.0"},
      {"-1.0.0.65535", "65535.0.0.65535"},
      {"10.20.300.4000", "10.20.300.4000"},
  };
  // Every case goes through the text constructor, so each must also leave the tag at 1. "65536.1"
  // shows the 16-bit cut (65536 → 0), and "-1.0.0.65535" shows two's complement (-1 → 65535).
  for (const Case& c : cases) {
    THDBVersion v(c.text);
    EXPECT_EQ(c.expected, VersionToStr(v)) << '"' << c.text << '"';
    EXPECT_EQ(1, v.i) << c.text;
  }
}

TEST(VersionTest, BadPartsRaiseTheConversionError) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"1..2", "'' is not a valid integer value"},
      {".1", "'' is not a valid integer value"},
      {"1.2.3.4x", "'4x' is not a valid integer value"},
      {"a", "'a' is not a valid integer value"},
      {"1.99999999999", "'99999999999' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      // Each text holds an empty part, a part with trailing letters, or a number too large for
      // StrToInt. ADD_FAILURE records any case that parses without throwing.
      THDBVersion::StrToVersion(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.message, e.Message()) << c.text;
    }
  }
  // Only the second text is bad, showing that an error in either argument propagates.
  EXPECT_THROW(THDBVersion::CompareVersions("1.0", "1..0"), EConvertError);
}

TEST(VersionTest, FailedCreateLeavesTheValueClearedAndTheTagAlone) {
  THDBVersion v(1, 2, 3, 4);
  v.i = 42;
  EXPECT_THROW(v.Create("1.x"), EConvertError);
  EXPECT_EQ(0, v.Version);
  EXPECT_EQ(42, v.i);
  // Neither the parts form of Create nor Clear touches the tag set above.
  v.Create(5, 6, 7, 8);
  EXPECT_EQ(42, v.i);
  v.Clear();
  EXPECT_EQ(0, v.Version);
  EXPECT_EQ(42, v.i);
}

TEST(VersionTest, ViewsShareThePackedValue) {
  THDBVersion v(1, 2, 3, 4);
  // Major sits in the top 16 bits. MS 65538 is 1·65536 + 2 and LS 196612 is 3·65536 + 4.
  EXPECT_EQ(0x0001000200030004LL, v.Version);
  EXPECT_EQ(65538u, v.MS());
  EXPECT_EQ(196612u, v.LS());
  EXPECT_EQ(1, v.Major());
  EXPECT_EQ(2, v.Minor());
  EXPECT_EQ(3, v.Release());
  EXPECT_EQ(4, v.Build());

  v.SetMinor(0xFFFF);
  EXPECT_EQ("1.65535.3.4", VersionToStr(v));
  // SetLS replaces release and build together, while minor's 65535 survives in MS.
  v.SetLS(0x00090008);
  EXPECT_EQ("1.65535.9.8", VersionToStr(v));
  // Major 0x8000 sets the sign bit, so the value turns negative. MS then reads 0x8000 above minor
  // 0xFFFF.
  v.SetMajor(0x8000);
  EXPECT_LT(v.Version, 0);
  EXPECT_EQ(0x8000FFFFu, v.MS());
}

TEST(VersionTest, OrderIsSignedAndIgnoresTheTag) {
  // 32768.0.0.0 and 65535.65535.65535.65535 pack to negative values, so both order below every
  // version whose major is under 32768.
  const THDBVersion zero("0.0.0.0"), one("1.0.0.0"), negative("32768.0.0.0"), top("65535.65535.65535.65535");
  EXPECT_LT(negative, one);
  EXPECT_LT(negative, zero);
  EXPECT_LT(top, THDBVersion("0.0.0.1"));
  EXPECT_GT(THDBVersion("1.10"), THDBVersion("1.9"));
  EXPECT_GE(THDBVersion("1.10"), THDBVersion("1.10.0.0"));
  EXPECT_LE(THDBVersion("1.9.65535"), THDBVersion("1.10"));

  const THDBVersion made(1, 2, 3, 4);
  const THDBVersion parsed("1.2.3.4");
  // made has tag 0 and parsed has tag 1, yet they compare equal because only Version is compared.
  EXPECT_NE(made.i, parsed.i);
  EXPECT_TRUE(made == parsed);
  EXPECT_FALSE(made != parsed);
  // A string literal converts through the templated text constructor, so a version compares with
  // text without a cast.
  EXPECT_TRUE(made == "1.2.3.4");
  EXPECT_TRUE(made != std::string("1.2.3.5"));
  EXPECT_TRUE(made < "1.2.4");
}

TEST(VersionTest, CompareVersionsWrapsAround) {
  EXPECT_GT(THDBVersion::CompareVersions("1.10", "1.9"), 0);
  EXPECT_LT(THDBVersion::CompareVersions(std::string("1.9"), std::string("1.10")), 0);
  EXPECT_EQ(0, THDBVersion::CompareVersions("1.2", "1.2.0.0"));
  // The difference between 1.10 and 1.9 is one unit of minor, 2^32.
  EXPECT_EQ(THDBVersion::EncodeVersion(0, 1, 0, 0),
            THDBVersion::CompareVersions(THDBVersion("1.10"), THDBVersion("1.9")));
  // 64-bit two's complement: the differences overflow and wrap instead of trapping.
  EXPECT_EQ(INT64_MIN, THDBVersion::CompareVersions(INT64_MAX, int64_t{-1}));
  // INT64_MIN − INT64_MAX wraps to 1, so for values this far apart the sign does not follow their
  // order.
  EXPECT_EQ(1, THDBVersion::CompareVersions(INT64_MIN, INT64_MAX));
  EXPECT_EQ(-1, THDBVersion::CompareVersions(INT64_MAX, INT64_MIN));
}

TEST(VersionTest, EncodeAndDecode) {
  const int64_t packed = THDBVersion::EncodeVersion(uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4});
  uint16_t a = 0, b = 0, c = 0, d = 0;
  THDBVersion::DecodeVersion(packed, a, b, c, d);
  EXPECT_EQ((std::array<uint16_t, 4>{1, 2, 3, 4}), (std::array<uint16_t, 4>{a, b, c, d}));
  uint32_t ls = 0;
  EXPECT_EQ(65538u, THDBVersion::DecodeVersion(packed, ls));
  EXPECT_EQ(196612u, ls);
  // Both halves all ones give 64 set bits, which read as -1 in the signed packed value.
  EXPECT_EQ(int64_t{-1}, THDBVersion::EncodeVersion(0xFFFFFFFFu, 0xFFFFFFFFu));
  ls = 0;
  EXPECT_EQ(65538u, THDBVersion::StrToVersion("1.2.3.4", ls));
  EXPECT_EQ(196612u, ls);
}

TEST(VersionTest, TextForms) {
  const THDBVersion v(1, 2, 3, 4);
  EXPECT_EQ("1", v.GetAsString(1));
  EXPECT_EQ("1.2", v.GetAsString(2));
  EXPECT_EQ("1.2.3", FormatVersion(v, 3));
  EXPECT_EQ("1.2.3.4", FormatVersion(v, 4));
  EXPECT_EQ("1.2.3.4", std::string(v));
  EXPECT_EQ("3.0.0.0", NormalizeVersionStr("3", 4));
  // -1 is cut to 65535, and only the first two parts are printed.
  EXPECT_EQ("65535.0", NormalizeVersionStr("-1.0.0.9", 2));
  EXPECT_EQ("0.0.0.0", VersionToStr(THDBVersion()));
  EXPECT_EQ("65535.65535.65535.65535", THDBVersion::FormatVersionStr(int64_t{-1}, 4));

  // Each bad precision must raise plain Exception. The EConvertError handler comes first so that a
  // conversion error is reported as the wrong class instead of passing.
  for (int precision : {0, 5, -1}) {
    try {
      v.GetAsString(precision);
      ADD_FAILURE() << precision;
    } catch (const EConvertError&) {
      ADD_FAILURE() << "wrong class for " << precision;
    } catch (const Exception& e) {
      EXPECT_EQ("Neplatný počet číslic \"" + std::to_string(precision) + "\" pro řetězec verze", e.Message());
    }
  }
}

}  // namespace
