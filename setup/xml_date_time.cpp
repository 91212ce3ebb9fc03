/*
 * Formats TDateTime as "dd.mm.yyyy hh:nn:ss" and parses that text back. The parser moves one
 * shared position through the text with ReadNumber and Expect, and it widens two-digit years
 * around the current year. Calendar and clock ranges are checked only after the whole text has
 * been read, and any mismatch throws EConvertError.
 */
#include "setup/xml_date_time.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace {

// Reads unsigned digits at pos, skipping blanks before them; returns -1 when there are none.
int64_t ReadNumber(std::string_view text, size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // At most 9 digits are read, which keeps the value far inside int64. A longer run leaves digits
  // unread, and those then fail the parse.
  const size_t start = pos;
  int64_t value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9)
    value = value * 10 + (text[pos++] - '0');
  return pos == start ? -1 : value;
}

bool Expect(std::string_view text, size_t& pos, char separator) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size() && text[pos] == separator) {
    ++pos;
    return true;
  }
  return false;
}

int ExpandTwoDigitYear(int64_t year, size_t digits) {
  if (digits > 2) return static_cast<int>(year);
  // A window of 50 years around the current year, as the platform's conversion does.
  int current, month, day, hour, minute, second, ms;
  DecodeDateTime(Now(), current, month, day, hour, minute, second, ms);
  // Example with current year 2040: 95 gives 2095, which is above 2090, so it becomes 1995, while
  // 30 stays 2030. With current year 2060, 05 gives 2005, which is not above 2010, so it becomes
  // 2105.
  int result = current / 100 * 100 + static_cast<int>(year);
  if (result > current + 50) result -= 100;
  if (result <= current - 50) result += 100;
  return result;
}

bool IsValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
  localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, static_cast<int>(ms));
}

std::string XMLDateTimeToStr(TDateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  // Milliseconds are dropped. %.2d pads each field to two digits and %.4d pads the year to four.
  return Format("%.2d.%.2d.%.4d %.2d:%.2d:%.2d", day, month, year, hour, minute, second);
}

TDateTime XMLStrToDateTime(std::string_view text) {
  const auto fail = [&]() -> TDateTime {
    throw EConvertError(Format("'%s' is not a valid date and time", std::string(text)));
  };
  size_t pos = 0;
  const int64_t day = ReadNumber(text, pos);
  if (day < 0 || !Expect(text, pos, '.')) return fail();
  const int64_t month = ReadNumber(text, pos);
  if (month < 0 || !Expect(text, pos, '.')) return fail();
  const size_t yearStart = pos;
  const int64_t yearDigits = ReadNumber(text, pos);
  if (yearDigits < 0) return fail();
  size_t digits = pos - yearStart;
  while (digits > 0 && text[yearStart + (pos - yearStart - digits)] == ' ') --digits;
  const int year = ExpandTwoDigitYear(yearDigits, digits);
  int64_t hour = 0, minute = 0, second = 0;
  const size_t afterDate = pos;
  hour = ReadNumber(text, pos);
  if (hour >= 0) {
    if (!Expect(text, pos, ':')) return fail();
    minute = ReadNumber(text, pos);
    if (minute < 0) return fail();
    if (Expect(text, pos, ':')) {
      second = ReadNumber(text, pos);
      if (second < 0) return fail();
    }
  } else {
    // Without hour digits the date stands alone, at midnight.
    pos = afterDate;
    hour = 0;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
  if (pos != text.size()) return fail();
  // Example: "31.02.2023" and "1.1.2000 24:00" both fail here.
  if (!IsValidDate(year, static_cast<int>(month), static_cast<int>(day)) || hour > 23 || minute > 59 || second > 59)
    return fail();
  return EncodeDateTime(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                        static_cast<int>(minute), static_cast<int>(second));
}
