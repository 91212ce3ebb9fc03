/*
 * Checks Format against expected texts: specifiers, indexes, padding and upper-case hex. It also
 * checks that conversion errors quote the whole format and that surplus arguments are ignored.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <climits>

// Every case is formatted while the array is built, so a Format that throws fails the whole test
// before any comparison.
TEST(FormatTest, SpecifiersAndIndexes) {
  struct Case {
    std::string expected;
    std::string actual;
  } cases[] = {
      {"plain", Format("plain")},
      {"100%", Format("%d%%", 100)},
      {"a=1 b=x", Format("a=%d b=%s", 1, "x")},
      {"-42", Format("%d", -42)},
      {"9223372036854775807", Format("%d", INT64_MAX)},
      {"4294967295", Format("%d", 4294967295u)},
      {"   7|7   |", Format("%4d|%-4d|", 7, 7)},
      {"05", Format("%.2d", 5)},
      {"-05", Format("%.2d", -5)},
      {"991231ABCD", Format("%.2d%.2d%.2d%s", 99, 12, 31, "ABCD")},
      {"4294967295", Format("%u", -1)},
      {"b a b", Format("%1:s %0:s %1:s", "a", "b")},
      {"t1 t1 t2", Format("%0:s %0:s %s", "t1", "t2")},
      {"ab", Format("%.2s", "abc")},
      {"  čž", Format("%4s", "čž")},
      {"1.50", Format("%f", 1.5)},
      {"1.500", Format("%.3f", 1.5)},
      {"1.23450000000000E+003", Format("%e", 1234.5)},
      {"1234.5", Format("%g", 1234.5)},
      {"   x", Format("%*s", 4, "x")},
      {"A:\r\nB", Format("%s:\r\n%s", "A", "B")},
  };
  // Streaming the expected text names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual) << c.expected;
}

TEST(FormatTest, HexIsUpperCase) {
  EXPECT_EQ("FF", Format("%x", 255));
  EXPECT_EQ("00FF", Format("%.4x", 255));
  // -1 is a signed int, so it prints as its 32-bit unsigned reading, with eight F's rather than
  // sixteen.
  EXPECT_EQ("FFFFFFFF", Format("%x", -1));
}

TEST(FormatTest, MismatchRaisesConvertError) {
  // Returns the message of the EConvertError raised, or "no error"; any other exception passes
  // through and fails the test.
  auto raises = [](auto&& call) {
    try {
      call();
    } catch (const EConvertError& e) {
      return std::string(e.Message());
    }
    return std::string("no error");
  };
  EXPECT_EQ("Format '%d' invalid or incompatible with argument", raises([] { Format("%d", "text"); }));
  EXPECT_EQ("Format '%s' invalid or incompatible with argument", raises([] { Format("%s", 5); }));
  EXPECT_EQ("Format '%s %s' invalid or incompatible with argument", raises([] { Format("%s %s", "one"); }));
  EXPECT_EQ("Format '%d' invalid or incompatible with argument", raises([] { Format("%d"); }));
  EXPECT_EQ("Format '%f' invalid or incompatible with argument", raises([] { Format("%f", 1); }));
  // A lone % at the end raises even though an argument is left over.
  EXPECT_EQ("Format 'end %' invalid or incompatible with argument", raises([] { Format("end %", 1); }));
  EXPECT_EQ("Format '%q' invalid or incompatible with argument", raises([] { Format("%q", 1); }));
  // An index beyond the arguments raises when the specifier takes its argument.
  EXPECT_EQ("Format '%3:s' invalid or incompatible with argument", raises([] { Format("%3:s", "a"); }));
}

TEST(FormatTest, SurplusArgumentsAreIgnored) { EXPECT_EQ("a", Format("%s", "a", "b", 3)); }
