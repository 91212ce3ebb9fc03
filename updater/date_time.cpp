#include "updater/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>


namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1 January 1970 as a date-time number
constexpr double kMsPerDay = 86400000.0;
}  // namespace

TDateTime UnixToLocalDateTime(double unixSeconds) {
  const time_t whole = static_cast<time_t>(std::floor(unixSeconds));
  std::tm local{};
  localtime_r(&whole, &local);
  return (unixSeconds + static_cast<double>(local.tm_gmtoff)) / 86400.0 + kUnixEpochDays;
}

TDateTime Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return UnixToLocalDateTime(std::chrono::duration<double>(since).count());
}

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  // Rounded to a millisecond first, as the floating-point days carry noise below it.
  const double ms = std::fabs(a - b) * kMsPerDay;
  return static_cast<int64_t>(std::floor(ms + 0.5e-3));
}

int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }

namespace {

struct TCivilMoment {
  int64_t year, month, day;
  int64_t hour, minute, second;
};

TCivilMoment ToCivil(TDateTime value) {
  // Civil date from the day number (days since 1899-12-30), proleptic Gregorian calendar.
  const int64_t totalMs = static_cast<int64_t>(std::llround(value * kMsPerDay));
  int64_t days = totalMs / 86400000;
  int64_t msOfDay = totalMs % 86400000;
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  // Days since 1970-01-01, then Howard Hinnant's civil_from_days.
  const int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  TCivilMoment moment{};
  moment.day = doy - (153 * mp + 2) / 5 + 1;
  moment.month = mp < 10 ? mp + 3 : mp - 9;
  moment.year = yoe + era * 400 + (moment.month <= 2 ? 1 : 0);
  const int64_t seconds = msOfDay / 1000;
  moment.hour = seconds / 3600;
  moment.minute = seconds / 60 % 60;
  moment.second = seconds % 60;
  return moment;
}

std::string Padded(int64_t value, size_t width) {
  std::string digits = std::to_string(value);
  return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings) {
  const TCivilMoment t = ToCivil(value);
  const bool twelveHour = format.find("tt") != std::string::npos;
  std::string out;
  for (size_t pos = 0; pos < format.size();) {
    const char c = format[pos];
    if (c == '\'' || c == '"') {  // a quoted literal
      const size_t close = format.find(c, pos + 1);
      const size_t end = close == std::string::npos ? format.size() : close;
      out.append(format, pos + 1, end - pos - 1);
      pos = end + 1;
      continue;
    }
    size_t run = 1;
    while (pos + run < format.size() && format[pos + run] == c) ++run;
    const size_t width = run >= 2 ? 2 : 1;
    switch (c) {
      case 'd': out += Padded(t.day, width); break;
      case 'M': out += Padded(t.month, width); break;
      case 'y': out += run <= 2 ? Padded(t.year % 100, 2) : Padded(t.year, 4); break;
      case 'H': out += Padded(t.hour, width); break;
      case 'h': out += Padded(twelveHour ? (t.hour + 11) % 12 + 1 : t.hour, width); break;
      case 'm': out += Padded(t.minute, width); break;
      case 's': out += Padded(t.second, width); break;
      case 't': out += t.hour < 12 ? "AM" : "PM"; break;
      case '/':
        for (size_t k = 0; k < run; ++k) out += settings.DateSeparator;
        break;
      case ':':
        for (size_t k = 0; k < run; ++k) out += settings.TimeSeparator;
        break;
      default: out.append(run, c); break;
    }
    pos += run;
  }
  return out;
}

std::string DateTimeToStr(TDateTime value) {
  const TFormatSettings& settings = FormatSettings();
  std::string text = FormatDateTime(settings.ShortDateFormat, value, settings);
  const TCivilMoment t = ToCivil(value);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) {
    text += ' ' + FormatDateTime(settings.LongTimeFormat, value, settings);
  }
  return text;
}
