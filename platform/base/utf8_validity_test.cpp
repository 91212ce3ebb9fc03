/*
 * Table test tying the three functions together. Each case gives a text, the offset of its first
 * bad byte (kNone for valid text) and its escaped form. The loop checks all three functions
 * against each case. It also checks that every escaped result is itself valid UTF-8.
 */
#include "platform/base/utf8_validity.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8ValidityTest, WellFormedTextOnly) {
  constexpr size_t kNone = std::string_view::npos;
  struct Case {
    std::string text;
    size_t firstBad;
    std::string escaped;
  } cases[] = {
      {"", kNone, ""},
      {"černý kůň.txt", kNone, "černý kůň.txt"},
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", kNone, "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},  // U+1F600, U+10FFFF
      {"\xE8" "ern\xFD.txt", 0, "\\xE8ern\\xFD.txt"},                                  // Latin-2
      {"a\x80" "b", 1, "a\\x80b"},                                                      // lone continuation
      {"\xC0\xAF", 0, "\\xC0\\xAF"},                                                    // overlong "/"
      {"\xE0\x80\xAF", 0, "\\xE0\\x80\\xAF"},                                           // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", 0, "\\xF0\\x80\\x80\\xAF"},                                  // overlong, 4 bytes
      {"\xED\xA0\x80", 0, "\\xED\\xA0\\x80"},                                           // surrogate
      {"\xF4\x90\x80\x80", 0, "\\xF4\\x90\\x80\\x80"},                                  // above U+10FFFF
      {"\xC4", 0, "\\xC4"},                                                             // cut at the end
      {"\xFF" "ok", 0, "\\xFFok"},
      {"kůň \xC5" "a", 6, "kůň \\xC5a"},                                               // after multi-byte text
  };
  // In the last case the bad byte C5 sits at offset 6, because "kůň " takes 1 + 2 + 2 + 1 bytes.
  // Offsets are byte counts, not characters.
  for (const Case& c : cases) {
    // Validity is derived from firstBad, so IsValidUtf8 and FirstInvalidUtf8Byte are held to the
    // same answer for each case.
    EXPECT_EQ(c.firstBad == kNone, IsValidUtf8(c.text)) << c.escaped;
    EXPECT_EQ(c.firstBad, FirstInvalidUtf8Byte(c.text)) << c.escaped;
    EXPECT_EQ(c.escaped, EscapeInvalidUtf8(c.text));
    // "\xHH" is plain ASCII and good sequences are copied whole, so the escaped text must always
    // pass.
    EXPECT_TRUE(IsValidUtf8(EscapeInvalidUtf8(c.text))) << c.escaped;
  }
}

}  // namespace
