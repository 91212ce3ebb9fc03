#pragma once
// Date-time numbers (days since 30 December 1899, the time of day as the fraction) as text in
// the format texts of the locale table.

#include <string>

#include "platform/win/locale.h"

// Expands the date and time letters of a Windows/Delphi format: d dd M MM yy yyyy h hh H HH m mm
// s ss tt (also AMPM, AM/PM; h is then the 12-hour clock), "/" the date separator, ":" the time
// separator, quoted texts as they stand; other characters are copied.
std::string FormatDateTime(const std::string& format, double value, const TFormatSettings& settings);

// The short date format and, unless the time of day is 0, a blank and the long time format (for
// Czech "dd.MM.yyyy H:mm:ss").
std::string DateTimeToStr(double value, const TFormatSettings& settings = FormatSettings());
