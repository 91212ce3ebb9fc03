#include "platform/base/locale_names.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Each case in each locale; the locale is set for the calling thread only.
TEST(LocaleNamesTest, NamesAreReadInTheLocalesCharset) {
  const std::string utf8 = "černý.txt", latin2 = "\xE8" "ern\xFD.txt", lone = "a\xA9.txt", overlong = "\xC0\xAF.txt";
  struct Case {
    const char* locale;
    std::string name;
    std::optional<std::string> expected;
  } cases[] = {
      {"C", utf8, utf8},                {"C", latin2, std::nullopt},        {"C", lone, std::nullopt},
      {"C.UTF-8", utf8, utf8},          {"C.UTF-8", latin2, std::nullopt},  {"C.UTF-8", overlong, std::nullopt},
      {"cs_CZ.ISO-8859-2", utf8, utf8}, {"cs_CZ.ISO-8859-2", latin2, utf8}, {"cs_CZ.ISO-8859-2", lone, "aŠ.txt"},
      {"cs_CZ.ISO-8859-2", overlong, "\xC5\x94\xC5\xBB.txt"},  // Ŕ Ż
  };
  for (const Case& c : cases) {
    const locale_t locale = ::newlocale(LC_ALL_MASK, c.locale, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
      ADD_FAILURE() << "locale " << c.locale << " is not installed (scripts/install-deps.sh makes it)";
      continue;
    }
    const locale_t previous = ::uselocale(locale);
    EXPECT_EQ(c.expected, NameAsUtf8(c.name)) << c.locale << " " << c.name;
    ::uselocale(previous);
    ::freelocale(locale);
  }
}

}  // namespace
