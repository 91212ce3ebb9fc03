/*
 * Runs CorrectDateSeparator and SetAppLocale on a Czech locale whose date items each test writes
 * itself. It checks the corrected short date and separator, and that a second correction changes
 * nothing. It checks that other format settings stay as read, and that the controller's listeners
 * see the settings only after the correction. ResetLocaleInfo in Use and TearDown keeps one test's
 * locale items from reaching another.
 */
#include "common/locale_correct.h"

#include <gtest/gtest.h>

namespace {

// Puts the thread on a locale with the given date items, with the process settings read from it.
class LocaleCorrectTest : public ::testing::Test {
 protected:
  void Use(const std::string& separator, const std::string& shortDate) {
    ResetLocaleInfo();
    SetLocaleInfo(LANG_CZECH_LCID, LOCALE_SDATE, separator);
    SetLocaleInfo(LANG_CZECH_LCID, LOCALE_SSHORTDATE, shortDate);
    SetThreadLocale(LANG_CZECH_LCID);
    GetFormatSettings();
    FormatSettings().DateSeparator = separator;  // as the locale states it, before any correction
  }
  void TearDown() override {
    ResetLocaleInfo();
    GetFormatSettings();
  }
};

struct Case {
  const char* separator;
  const char* shortDate;
  const char* correctedShortDate;
  const char* correctedSeparator;
};

TEST_F(LocaleCorrectTest, CorrectsMultiCharacterSeparators) {
  // Each row holds the separator and short date as the locale states them, then the expected short
  // date and separator after correction; in "d. M. yyyy. " the trailing occurrence is replaced
  // too.
  const Case cases[] = {
      {".", "dd.MM.yyyy", "dd.MM.yyyy", "."},            // one character: unchanged
      {"", "dd.MM.yyyy", "dd.MM.yyyy", ""},              // none: unchanged
      {". ", "dd. MM. yyyy", "dd.MM.yyyy", "."},
      {" .", "dd .MM .yyyy", "dd.MM.yyyy", "."},
      {"-/", "dd-/MM-/yyyy", "dd-MM-yyyy", "-"},
      {". ", "d. M. yyyy. ", "d.M.yyyy.", "."},
      {"\t \t", "dd\t \tMM", "dd\t \tMM", "\t \t"},  // nothing visible: both left as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "separator \"" << c.separator << "\"");
    Use(c.separator, c.shortDate);
    CorrectDateSeparator();
    EXPECT_EQ(FormatSettings().ShortDateFormat, c.correctedShortDate);
    EXPECT_EQ(FormatSettings().DateSeparator, c.correctedSeparator);
    CorrectDateSeparator();  // a second call keeps the corrected settings
    EXPECT_EQ(FormatSettings().ShortDateFormat, c.correctedShortDate);
    EXPECT_EQ(FormatSettings().DateSeparator, c.correctedSeparator);
  }
}

TEST_F(LocaleCorrectTest, OnlyShortDateAndSeparatorChange) {
  Use(". ", "dd. MM. yyyy");
  // The long date uses the same ". " but is set after Use, so the settings are read again before
  // the correction, which has to leave it as it is.
  SetLocaleInfo(LANG_CZECH_LCID, LOCALE_SLONGDATE, "d. MMMM yyyy");
  GetFormatSettings();
  CorrectDateSeparator();
  EXPECT_EQ(FormatSettings().LongDateFormat, "d. MMMM yyyy");
  // The long time is the value read from the locale; it only shows the correction did not touch
  // it.
  EXPECT_EQ(FormatSettings().LongTimeFormat, "H:mm:ss");
}

TEST_F(LocaleCorrectTest, SetAppLocaleSwitchesCorrectsAndTellsTheController) {
  ResetLocaleInfo();
  SetThreadLocale(LANG_ENGLISH_US_LCID);
  GetFormatSettings();
  SetLocaleInfo(LANG_CZECH_LCID, LOCALE_SDATE, ". ");
  SetLocaleInfo(LANG_CZECH_LCID, LOCALE_SSHORTDATE, "dd. MM. yyyy");
  TcxFormatController controller;
  std::string seenByEditors;
  // The listener records the settings at the moment the controller re-reads its formats, which
  // proves SetAppLocale corrects them before telling the controller.
  controller.AddListener([&] { seenByEditors = FormatSettings().ShortDateFormat + "|" + FormatSettings().DateSeparator; });
  SetAppLocale(controller, LANG_CZECH_LCID);
  EXPECT_EQ(GetThreadLocale(), LANG_CZECH_LCID);
  EXPECT_EQ(seenByEditors, "dd.MM.yyyy|.");
  // The decimal separator shows the whole settings were re-read from the new locale, not only the
  // date items.
  EXPECT_EQ(FormatSettings().DecimalSeparator, ",");
  EXPECT_EQ(FormatSettings().LongTimeFormat, "H:mm:ss");
}

}  // namespace
