#pragma once
// Date-times of the version script.

#include <string>
#include <string_view>

#include "platform/base/date_time.h"

// The current local date and time.
TDateTime Now();
// "dd.mm.yyyy hh:nn:ss"
std::string XMLDateTimeToStr(TDateTime value);
// Day, month and year separated by "." (blanks allowed around each part), optionally followed
// by hours, minutes and optional seconds separated by ":". Anything else raises EConvertError.
TDateTime XMLStrToDateTime(std::string_view text);
