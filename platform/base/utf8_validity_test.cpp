#include "platform/base/utf8_validity.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8ValidityTest, WellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
    std::string escaped;
  } cases[] = {
      {"", true, ""},
      {"černý kůň.txt", true, "černý kůň.txt"},
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true, "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},  // U+1F600, U+10FFFF
      {"\xE8" "ern\xFD.txt", false, "\\xE8ern\\xFD.txt"},                                  // Latin-2
      {"a\x80" "b", false, "a\\x80b"},                                                      // lone continuation
      {"\xC0\xAF", false, "\\xC0\\xAF"},                                                    // overlong "/"
      {"\xE0\x80\xAF", false, "\\xE0\\x80\\xAF"},                                           // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", false, "\\xF0\\x80\\x80\\xAF"},                                  // overlong, 4 bytes
      {"\xED\xA0\x80", false, "\\xED\\xA0\\x80"},                                           // surrogate
      {"\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},                                  // above U+10FFFF
      {"\xC4", false, "\\xC4"},                                                             // cut at the end
      {"\xFF" "ok", false, "\\xFFok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, IsValidUtf8(c.text)) << c.escaped;
    EXPECT_EQ(c.escaped, EscapeInvalidUtf8(c.text));
    EXPECT_TRUE(IsValidUtf8(EscapeInvalidUtf8(c.text))) << c.escaped;
  }
}

// A quoted name cannot act on the terminal that shows the message: every control character is
// shown by its bytes, the rest as EscapeInvalidUtf8 shows it.
TEST(Utf8ValidityTest, MessagesShowControlCharactersAsTheirBytes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"černý kůň.txt", "černý kůň.txt"},
      {"a\x1B]0;title\x07" "b", "a\\x1B]0;title\\x07b"},        // ESC and BEL
      {std::string("\0\t\r\n\x7F", 5), "\\x00\\x09\\x0D\\x0A\\x7F"},
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},                       // U+009B, the one-character CSI
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},  // C1 ends before U+00A0
      {"\xE8" "ern\x1B", "\\xE8ern\\x1B"},                     // Latin-2 and a control
      {"<app>\\x41.dll", "<app>\\x41.dll"},                    // a delimiter stays as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, EscapeForMessage(c.text)) << EscapeInvalidUtf8(c.text);
    EXPECT_TRUE(IsValidUtf8(EscapeForMessage(c.text)));
  }
}

}  // namespace
