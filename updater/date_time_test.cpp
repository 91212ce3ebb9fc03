/*
 * Checks that date-time text follows the process's current format settings, and that distances are
 * symmetric, whole and unaffected by floating-point noise.
 */
#include "updater/date_time.h"

#include <gtest/gtest.h>

TEST(UpdaterDateTime, TextFollowsTheProcessFormats) {
  // The settings are process-wide, so they are restored at the end for other tests.
  const TFormatSettings saved = FormatSettings();
  FormatSettings() = GetLocaleFormatSettings(LANG_CZECH_LCID);
  EXPECT_EQ(DateTimeToStr(0), "30.12.1899");
  EXPECT_EQ(DateTimeToStr(45000.5), "15.03.2023 12:00:00");
  EXPECT_EQ(DateTimeToStr(36526 + (3600.0 * 7 + 65) / 86400), "01.01.2000 7:01:05");
  FormatSettings() = GetLocaleFormatSettings(LANG_ENGLISH_US_LCID);
  EXPECT_EQ(DateTimeToStr(45000.5), "3/15/2023 12:00:00 PM");
  EXPECT_EQ(DateTimeToStr(36526 + (3600.0 * 7 + 65) / 86400), "1/1/2000 7:01:05 AM");
  FormatSettings() = saved;
}

TEST(UpdaterDateTime, Distances) {
  EXPECT_EQ(SecondsBetween(TDateTime{100.0}, TDateTime{100.0 + 3600.0 / 86400}), 3600);
  EXPECT_EQ(SecondsBetween(TDateTime{100.0 + 3601.0 / 86400}, TDateTime{100.0}), 3601);
  // 0.150 s expressed as a fraction of a day carries noise below a millisecond; the result must
  // still be 150.
  EXPECT_EQ(MilliSecondsBetween(TDateTime{100.0}, TDateTime{100.0 + 0.150 / 86400}), 150);
  const TDateTime now = Now();
  EXPECT_GT(now.Value, 46000.0);  // after 2025
  EXPECT_LT(now.Value, 60000.0);
}
