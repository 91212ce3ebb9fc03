#pragma once
// Moments as the updater stores them: a date-time number, the days since 30 December 1899 at
// midnight with the time of day as the fraction, in local time.

#include <cstdint>
#include <string>

#include "platform/win/date_time_text.h"

using TDateTime = double;

// The current local date and time.
TDateTime Now();
// Local date-time number of a point given as Unix seconds (with fraction).
TDateTime UnixToLocalDateTime(double unixSeconds);
// Whole milliseconds between two moments, as a non-negative number.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
// Whole seconds between two moments, as a non-negative number.
int64_t SecondsBetween(TDateTime a, TDateTime b);
// DateTimeToStr (platform/win/date_time_text.h) gives a moment as text in the process's formats.
