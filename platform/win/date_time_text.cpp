/*
 * Turns a date-time number into text. FieldsOf splits the number into a civil date, taken from the
 * whole days through DateOfDayNumber, and a rounded time of day. ExpandFormat walks the format in
 * runs of one repeated character and writes each letter run as a padded number or an AM/PM marker.
 * FormatDateTime joins the two steps, and DateTimeToStr adds the long time format only when the
 * rounded seconds of the day are not zero.
 */
#include "platform/win/date_time_text.h"

#include <cmath>
#include <cstdint>

#include "platform/base/conversions.h"
#include "platform/base/date_time.h"

namespace {

struct TMomentFields {
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int64_t secondsOfDay = 0;
};

// The day is truncated toward zero and the time comes from the absolute fraction. For -1.25 the
// day number is -1 and the time is 0.25 * 86400 = 21600 seconds, which is 06:00:00.
TMomentFields FieldsOf(double value) {
  TMomentFields f;
  const double dayPart = std::trunc(value);
  f.secondsOfDay = std::llround(std::fabs(value - dayPart) * 86400.0);
  // A fraction just under 1 can round to 86400. It is held at 23:59:59 instead of rolling into the
  // next day.
  if (f.secondsOfDay > 86399) f.secondsOfDay = 86399;
  const TCivilDate date = DateOfDayNumber(static_cast<int64_t>(dayPart));
  f.year = static_cast<int>(date.year);
  f.month = date.month;
  f.day = date.day;
  f.hour = static_cast<int>(f.secondsOfDay / 3600);
  f.minute = static_cast<int>(f.secondsOfDay / 60 % 60);
  f.second = static_cast<int>(f.secondsOfDay % 60);
  return f;
}

bool HasAmPm(const std::string& format) {
  const std::string upper = UpperCase(format);
  return upper.find("TT") != std::string::npos || upper.find("AMPM") != std::string::npos ||
         upper.find("AM/PM") != std::string::npos;
}

std::string ExpandFormat(const std::string& format, const TFormatSettings& settings, int year, unsigned month,
                         unsigned day, int hour, int minute, int second) {
  std::string out;
  // The 12-hour choice covers the whole format: one AM/PM marker anywhere in it makes every h and
  // H run use the 12-hour clock.
  const bool twelveHour = HasAmPm(format);
  auto number = [&](int value, size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    out += digits;
  };
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    switch (c) {
      case 'd':
        number(static_cast<int>(day), run >= 2 ? 2 : 1);
        break;
      case 'M':
        number(static_cast<int>(month), run >= 2 ? 2 : 1);
        break;
      case 'y':
        // Runs of one or two y give two digits of year % 100, so 2024 gives "24". Longer runs give
        // the year padded to four digits.
        if (run <= 2) {
          number(year % 100, 2);
        } else {
          number(year, 4);
        }
        break;
      case 'h':
      case 'H': {
        int h = hour;
        // Maps hour 0 to 12, 12 to 12 and 13 to 1.
        if (twelveHour) h = hour % 12 == 0 ? 12 : hour % 12;
        number(h, run >= 2 ? 2 : 1);
        break;
      }
      case 'm':
        number(minute, run >= 2 ? 2 : 1);
        break;
      case 's':
        number(second, run >= 2 ? 2 : 1);
        break;
      case 't':
      case 'T':
        out += hour < 12 ? "AM" : "PM";
        break;
      case 'A':
      case 'a':
        // The markers are matched in any case. When one of them starts here, run is set to the
        // marker's length so that the whole marker is consumed, not just the run of a's.
        if (SameText(format.substr(i, 5), "am/pm")) {
          out += hour < 12 ? "am" : "pm";
          run = 5;
        } else if (SameText(format.substr(i, 4), "ampm")) {
          out += hour < 12 ? "AM" : "PM";
          run = 4;
        } else {
          out.append(run, c);
        }
        break;
      case '/':
        for (size_t k = 0; k < run; ++k) out += settings.DateSeparator;
        break;
      case ':':
        for (size_t k = 0; k < run; ++k) out += settings.TimeSeparator;
        break;
      case '\'':
      case '"': {
        // Copies the text between the quotes without the quotes; an unclosed quote copies the rest
        // of the format. For 'at' the closing quote is at i + 3, so run = 3 + 1 = 4 and both
        // quotes are skipped.
        const size_t close = format.find(c, i + 1);
        const size_t stop = close == std::string::npos ? format.size() : close;
        out.append(format, i + 1, stop - i - 1);
        run = stop - i + (close == std::string::npos ? 0 : 1);
        break;
      }
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace

std::string FormatDateTime(const std::string& format, double value, const TFormatSettings& settings) {
  const TMomentFields f = FieldsOf(value);
  return ExpandFormat(format, settings, f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string DateTimeToStr(double value, const TFormatSettings& settings) {
  std::string text = FormatDateTime(settings.ShortDateFormat, value, settings);
  // The test uses the rounded seconds, so a value whose fraction rounds to zero seconds shows only
  // the date.
  if (FieldsOf(value).secondsOfDay != 0) {
    text += ' ';
    text += FormatDateTime(settings.LongTimeFormat, value, settings);
  }
  return text;
}
