/*
 * Checks day numbers against known dates in both directions, the month and leap-year rules of date
 * validation, and date-time encoding and decoding to the millisecond.
 */
#include "platform/base/date_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DateTime, DayNumbersOfDatesBothWays) {
  struct Case {
    int64_t year;
    unsigned month, day;
    int64_t dayNumber;
  };
  // 1900 has no 29 February, so 1 March 1900 is day 2 + 31 + 28 = 61. 2000 is a leap year by the
  // 400-year rule, and years 1 and 9999 test the far ends.
  const std::vector<Case> cases = {
      {1899, 12, 30, 0},     {1900, 1, 1, 2},        {1899, 12, 29, -1},      {1970, 1, 1, kUnixEpochDay},
      {2000, 2, 29, 36585},  {2000, 3, 1, 36586},    {1900, 3, 1, 61},        {1600, 2, 29, -109512},
      {1, 1, 1, -693593},    {9999, 12, 31, 2958465}, {2026, 12, 16, 46372},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumberOfDate(c.year, c.month, c.day), c.dayNumber) << c.year << "-" << c.month << "-" << c.day;
    const TCivilDate date = DateOfDayNumber(c.dayNumber);
    EXPECT_EQ(date.year, c.year) << c.dayNumber;
    EXPECT_EQ(date.month, c.month) << c.dayNumber;
    EXPECT_EQ(date.day, c.day) << c.dayNumber;
  }
}

TEST(DateTime, ValidDatesFollowTheLeapYears) {
  EXPECT_TRUE(IsValidCivilDate(2024, 2, 29));
  EXPECT_TRUE(IsValidCivilDate(2000, 2, 29));
  EXPECT_FALSE(IsValidCivilDate(1900, 2, 29));
  EXPECT_FALSE(IsValidCivilDate(2023, 2, 29));
  EXPECT_FALSE(IsValidCivilDate(2023, 4, 31));
  EXPECT_TRUE(IsValidCivilDate(2023, 12, 31));
  EXPECT_FALSE(IsValidCivilDate(2023, 13, 1));
  EXPECT_FALSE(IsValidCivilDate(2023, 0, 1));
  EXPECT_FALSE(IsValidCivilDate(2023, 1, 0));
}

TEST(DateTime, EncodeDecodeRoundTripToTheMillisecond) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30).Value, 0.0);
  // Noon adds half a day to day 2.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12).Value, 2.5);
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(EncodeDateTime(2026, 12, 16, 23, 59, 59, 999), y, mo, d, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}), (std::vector<int>{2026, 12, 16, 23, 59, 59, 999}));
  // Half a millisecond before midnight rounds into the next day.
  DecodeDateTime(TDateTime{2.0 - 0.4 / kMillisecondsPerDay}, y, mo, d, h, mi, s, ms);
  // The value 0.4 ms before day 2 rounds to a total of 172800000 ms, so the decoded parts are
  // midnight of 1 January 1900.
  EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}), (std::vector<int>{1900, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
