/*
 * Converts between proleptic Gregorian dates and day numbers counted from 30 December 1899, and
 * between those numbers with a day fraction and date-time parts. Both directions shift to years
 * that start on 1 March and to 400-year eras. That way the leap day is the last day of a year and
 * every era has the same length.
 */
#include "platform/base/date_time.h"

#include <cmath>

namespace {
// Days from 1 March of year 0 to 1 January 1970, the origin of the era arithmetic below.
constexpr int64_t kEraOriginToUnixEpoch = 719468;
constexpr int64_t kDaysPerEra = 146097;  // 400 Gregorian years
}  // namespace

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidCivilDate(int64_t year, int64_t month, int64_t day) {
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Years counted from March, so that the leap day ends a year; eras of 400 years.
int64_t DayNumberOfDate(int64_t year, unsigned month, unsigned day) {
  // January and February belong to the March-based year before them.
  year -= month <= 2;
  // Floor division for negative years keeps yearOfEra within 0-399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // This counts days since 1 March: (153 * monthFromMarch + 2) / 5 gives 0 for March and 31 for
  // April.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 30 December 1899: era 4, yearOfEra 299 and dayOfEra 109511 give 4 * 146097 + 109511 -
  // 719468 + 25569 = 0.
  return era * kDaysPerEra + static_cast<int64_t>(dayOfEra) - kEraOriginToUnixEpoch + kUnixEpochDay;
}

TCivilDate DateOfDayNumber(int64_t dayNumber) {
  const int64_t z = dayNumber - kUnixEpochDay + kEraOriginToUnixEpoch;
  const int64_t era = (z >= 0 ? z : z - (kDaysPerEra - 1)) / kDaysPerEra;
  const unsigned dayOfEra = static_cast<unsigned>(z - era * kDaysPerEra);
  // Removes the leap days counted within the era before dividing by 365; the last day of an era,
  // 146096, still falls in year 399.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  TCivilDate date;
  date.day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  date.month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  date.year = static_cast<int64_t>(yearOfEra) + era * 400 + (date.month <= 2);
  return date;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const int64_t days = DayNumberOfDate(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const double fraction = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / kMillisecondsPerDay;
  return TDateTime{static_cast<double>(days) + fraction};
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond) {
  const int64_t totalMs = std::llround(value.Value * kMillisecondsPerDay);
  constexpr int64_t kMsPerDay = 86400000;
  int64_t days = totalMs / kMsPerDay;
  int64_t ms = totalMs % kMsPerDay;
  // Floors the day for moments before day 0: a value of -0.5 gives days -1 and 12:00, which is 29
  // December 1899 at noon.
  if (ms < 0) {
    ms += kMsPerDay;
    days -= 1;
  }
  const TCivilDate date = DateOfDayNumber(days);
  year = static_cast<int>(date.year);
  month = static_cast<int>(date.month);
  day = static_cast<int>(date.day);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}
