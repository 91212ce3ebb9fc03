#include "updater/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/base/format.h"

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

std::string DateTimeToStr(TDateTime value) {
  // Civil date from the day number (days since 1899-12-30), proleptic Gregorian calendar.
  const int64_t totalMs = static_cast<int64_t>(std::llround(value * kMsPerDay));
  int64_t days = totalMs / 86400000;
  int64_t msOfDay = totalMs % 86400000;
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --days;
  }
  // Days since 1970-01-01, then Howard Hinnant's civil_from_days.
  int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  std::string text = Format("%d.%d.%d", day, month, year);
  if (msOfDay != 0) {
    const int64_t seconds = msOfDay / 1000;
    text += Format(" %d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return text;
}
