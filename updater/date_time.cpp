/*
 * Converts Unix seconds to local day numbers, and measures distances between day numbers in whole
 * milliseconds, from which whole seconds follow.
 */
#include "updater/date_time.h"

#include <chrono>
#include <cmath>
#include <ctime>


TDateTime UnixToLocalDateTime(double unixSeconds) {
  const time_t whole = static_cast<time_t>(std::floor(unixSeconds));
  std::tm local{};
  localtime_r(&whole, &local);
  // The local offset in seconds is added, then seconds become days past kUnixEpochDay: Unix 0 at
  // offset 3600 gives kUnixEpochDay plus 1/24.
  return TDateTime{(unixSeconds + static_cast<double>(local.tm_gmtoff)) / 86400.0 + static_cast<double>(kUnixEpochDay)};
}

TDateTime Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return UnixToLocalDateTime(std::chrono::duration<double>(since).count());
}

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  // Rounded to a millisecond first, as the floating-point days carry noise below it.
  const double ms = std::fabs(a.Value - b.Value) * kMillisecondsPerDay;
  // Adding 0.0005 ms before flooring lets 149.99999 count as 150.
  return static_cast<int64_t>(std::floor(ms + 0.5e-3));
}

int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }
