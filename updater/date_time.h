#pragma once
// Moments as the updater stores them: a date-time number, the days since 30 December 1899 at
// midnight with the time of day as the fraction, in local time.

#include <cstdint>
#include <string>

#include "platform/win/locale.h"

using TDateTime = double;

// The current local date and time.
TDateTime Now();
// Local date-time number of a point given as Unix seconds (with fraction).
TDateTime UnixToLocalDateTime(double unixSeconds);
// Whole milliseconds between two moments, as a non-negative number.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
// Whole seconds between two moments, as a non-negative number.
int64_t SecondsBetween(TDateTime a, TDateTime b);
// The moment as `format` gives it: d dd (day), M MM (month), yy yyyy (year), H HH (hour 0-23),
// h hh (hour 1-12 when the format has "tt", else 0-23), m mm (minute), s ss (second), tt
// (AM/PM), "/" and ":" the settings' date and time separators, text in quotes as it stands;
// other characters stand for themselves.
std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings);
// The process's short date format and, unless the moment is at midnight, a blank and its long
// time format (for Czech "dd.MM.yyyy H:mm:ss").
std::string DateTimeToStr(TDateTime value);
