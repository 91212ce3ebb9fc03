#pragma once
// Makes the process's date formatting usable when the locale's date separator is longer than
// one character (the process keeps a one-character separator, while the locale's short date
// format may use a longer one, as ". " in Czech).

#include <cstdint>

#include "platform/win/locale.h"

// When the calling thread's locale has a date separator of more than one character: trims
// characters up to code 32 from both ends, keeps the first character of what is left, replaces
// every occurrence of the whole old separator in the process's short date format by it and sets
// the process's date separator to it. A separator of only blanks and control characters changes
// nothing. Runs once at program start-up as well.
void CorrectDateSeparator();

// Sets the calling thread's locale, re-reads the process's format settings from it, corrects
// the date separator and asks the format controller to re-read its formats.
void SetAppLocale(TcxFormatController& formatController, uint32_t localeId);
