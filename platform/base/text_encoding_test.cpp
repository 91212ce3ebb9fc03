#include "platform/base/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/exceptions.h"

TEST(TextEncodingTest, Utf16RoundTrip) {
  const std::string texts[] = {"", "abc", "Příliš žluťoučký kůň", "emoji \xF0\x9F\x98\x80 end"};
  for (const std::string& text : texts) EXPECT_EQ(text, Utf16ToUtf8(Utf8ToUtf16(text))) << text;
  EXPECT_EQ(std::u16string(u"\xD83D\xDE00"), Utf8ToUtf16("\xF0\x9F\x98\x80"));
}

TEST(TextEncodingTest, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(u"a\xFFFD" u"b", Utf8ToUtf16("a\xC3" "b"));       // lead byte without continuation
  EXPECT_EQ(u"\xFFFD", Utf8ToUtf16("\xC0\xAF").substr(0, 1));  // overlong form
  EXPECT_EQ(u"x\xFFFD", Utf8ToUtf16("x\xE2\x82"));             // truncated at the end
  EXPECT_EQ("\xEF\xBF\xBD" "a", Utf16ToUtf8(u"\xD800" u"a"));  // lone high surrogate
}

TEST(TextEncodingTest, Cp1250) {
  // "Přihlášení" in CP1250: P=0x50 ř=0xF8 i h l á=0xE1 š=0x9A e n í=0xED
  const std::string cp1250 = "P\xF8ihl\xE1\x9A" "en\xED";
  EXPECT_EQ(cp1250, Utf8ToCodePage("Přihlášení", "CP1250"));
  EXPECT_EQ("Přihlášení", CodePageToUtf8(cp1250, "CP1250"));
  // A character the code page lacks becomes "?", one per character however long its UTF-8 form.
  EXPECT_EQ("a?b?c", Utf8ToCodePage("a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c", "ISO-8859-2"));
  EXPECT_EQ("\x80", Utf8ToCodePage("\xE2\x82\xAC", "CP1250"));  // the euro sign exists in CP1250
  EXPECT_THROW(Utf8ToCodePage("a", "NO-SUCH-CODEPAGE"), EConvertError);
}

TEST(TextEncodingTest, FirstUndecodableByteOfACodePage) {
  constexpr size_t kNone = std::string_view::npos;
  const struct {
    std::string bytes;
    const char* codePage;
    size_t firstBad;
  } cases[] = {
      {"", "CP1250", kNone},
      {"P\xF8ihl\xE1\x9A" "en\xED", "CP1250", kNone},
      {"ab\x98" "c\x81", "CP1250", 2},  // 0x98 and 0x81 are undefined in CP1250
      {"\x81", "CP1250", 0},
      {"ok \xC5", "UTF-8", 3},           // cut short at the end
      {std::string(5000, 'x') + "\x98", "CP1250", 5000},  // beyond one output buffer
  };
  for (const auto& c : cases) EXPECT_EQ(c.firstBad, FirstUndecodableByte(c.bytes, c.codePage)) << c.bytes;
  EXPECT_THROW(FirstUndecodableByte("a", "NO-SUCH-CODEPAGE"), EConvertError);
}

TEST(TextEncodingTest, AnsiDefaultsToCp1250) {
  unsetenv("VARNEX_ANSI_CODEPAGE");
  EXPECT_EQ("CP1250", AnsiCodePage());
  EXPECT_EQ("\x9E", Utf8ToAnsi("ž"));
}

TEST(TextEncodingTest, CodePointsCountLeadBytesOnly) {
  struct Case {
    std::string text;
    size_t count;
    std::string firstTwo;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"ab", 2, "ab"},
      {"žluť", 4, "žl"},
      {"€x€", 3, "€x"},
      {"\xC5", 1, "\xC5"},             // a lead byte without its continuation
      {"a\x81\x82" "b", 2, "a\x81\x82" "b"},  // stray continuation bytes count as nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePointCount(c.text), c.count) << c.text;
    EXPECT_EQ(CodePointPrefix(c.text, 2), c.firstTwo) << c.text;
  }
}

TEST(TextEncodingTest, SequenceLengthStopsWhereTheSequenceDoes) {
  struct Case {
    std::string text;
    size_t at;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"a", 0, 1},
      {"žx", 0, 2},
      {"x€", 1, 3},
      {"\xF0\x9F\x98\x80", 0, 4},
      {"\xE2\x82", 0, 2},       // cut short by the end of the text
      {"\xE2" "a\x82", 0, 1},   // cut short by a byte that does not continue it
      {"a\x81\x82", 1, 1},      // a continuation byte leads nothing
      {"\xC5\x99\x80", 0, 2},  // no more than the lead byte announces
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8SequenceLength(c.text, c.at), c.length) << c.text << " at " << c.at;
}
