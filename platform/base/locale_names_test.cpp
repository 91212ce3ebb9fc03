/*
 * Each case runs one conversion under one locale and compares the optional it answers, nullopt
 * included, with the expected one. A single table covers reading (FileNameAsUtf8), writing
 * (FileNameFromUtf8) and names given as text (NameAsUtf8). The locale is switched for the calling
 * thread only and restored after each case. A locale that is not installed fails its case and the
 * loop goes on to the next.
 */
#include "platform/base/locale_names.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Each case in its locale; the locale is set for the calling thread only.
TEST(LocaleNamesTest, FileNamesAreInTheLocalesCharsetBothWaysAndTextNamesStayText) {
  using Conversion = std::optional<std::string> (*)(std::string_view);
  // utf8 and latin2 spell the same name in the two charsets; lone and overlong are rejected under
  // "C", so neither is valid UTF-8, yet under Latin-2 every byte of them reads as a character.
  const std::string utf8 = "černý.txt", latin2 = "\xE8" "ern\xFD.txt", lone = "a\xA9.txt", overlong = "\xC0\xAF.txt";
  // The bytes of utf8 read under Latin-2, so the write case with this text gives utf8 back: a file
  // keeps its bytes through the round trip.
  const std::string utf8AsLatin2 = "\u00C4\u008Dern\u0102\u02DD.txt";  // Ä, U+008D, Ă, ˝
  const std::string japanese = "日本.txt";
  // glibc names the codeset of "C" ANSI_X3.4-1968, which FileNameCharset treats like UTF-8, so c
  // and cUtf8 both pass names through unconverted and only check them.
  const char* const c = "C";
  const char* const cUtf8 = "C.UTF-8";
  const char* const latin2Locale = "cs_CZ.ISO-8859-2";
  // what labels the failure message; conversion points at one of the three functions under test.
  struct Case {
    const char* what;
    Conversion conversion;
    const char* locale;
    std::string name;
    std::optional<std::string> expected;
  } cases[] = {
      {"read", FileNameAsUtf8, c, utf8, utf8},
      {"read", FileNameAsUtf8, c, latin2, std::nullopt},
      {"read", FileNameAsUtf8, c, lone, std::nullopt},
      {"read", FileNameAsUtf8, cUtf8, utf8, utf8},
      {"read", FileNameAsUtf8, cUtf8, latin2, std::nullopt},
      {"read", FileNameAsUtf8, cUtf8, overlong, std::nullopt},
      {"read", FileNameAsUtf8, latin2Locale, latin2, utf8},
      {"read", FileNameAsUtf8, latin2Locale, utf8, utf8AsLatin2},
      {"read", FileNameAsUtf8, latin2Locale, lone, "aŠ.txt"},
      {"read", FileNameAsUtf8, latin2Locale, overlong, "\xC5\x94\xC5\xBB.txt"},  // Ŕ Ż
      {"write", FileNameFromUtf8, c, utf8, utf8},
      {"write", FileNameFromUtf8, c, latin2, std::nullopt},
      {"write", FileNameFromUtf8, cUtf8, japanese, japanese},
      {"write", FileNameFromUtf8, latin2Locale, utf8, latin2},
      {"write", FileNameFromUtf8, latin2Locale, utf8AsLatin2, utf8},
      {"write", FileNameFromUtf8, latin2Locale, japanese, std::nullopt},
      {"write", FileNameFromUtf8, latin2Locale, latin2, std::nullopt},
      {"text", NameAsUtf8, c, utf8, utf8},
      {"text", NameAsUtf8, c, latin2, std::nullopt},
      {"text", NameAsUtf8, cUtf8, overlong, std::nullopt},
      {"text", NameAsUtf8, latin2Locale, utf8, utf8},
      {"text", NameAsUtf8, latin2Locale, latin2, utf8},
  };
  for (const Case& k : cases) {
    // A fresh locale object is built from nothing (base 0) rather than modifying the current one.
    const locale_t locale = ::newlocale(LC_ALL_MASK, k.locale, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
      ADD_FAILURE() << "locale " << k.locale << " is not installed (scripts/install-deps.sh makes it)";
      continue;
    }
    // uselocale affects this thread only and answers the one in use, which must be put back before
    // freelocale, since freeing the locale in use is undefined.
    const locale_t previous = ::uselocale(locale);
    EXPECT_EQ(k.expected, k.conversion(k.name)) << k.what << " " << k.locale << " " << k.name;
    ::uselocale(previous);
    ::freelocale(locale);
  }
}

}  // namespace
