#pragma once
// Moments as the updater stores them: date-time numbers (platform/base/date_time.h) in local
// time.

#include <cstdint>
#include <string>

#include "platform/base/date_time.h"
#include "platform/win/date_time_text.h"

// The current local date and time.
TDateTime Now();
// Local date-time number of a point given as Unix seconds (with fraction).
TDateTime UnixToLocalDateTime(double unixSeconds);
// Whole milliseconds between two moments, as a non-negative number.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
// Whole seconds between two moments, as a non-negative number.
int64_t SecondsBetween(TDateTime a, TDateTime b);
// DateTimeToStr (platform/win/date_time_text.h) gives a moment as text in the process's formats.
