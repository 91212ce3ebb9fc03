/*
 * Shortens a multi-character locale date separator to its first visible character, in both the
 * process's short date format and its date separator. This happens once at start-up and again
 * whenever SetAppLocale switches the thread's locale. SetAppLocale must re-read the settings
 * before correcting them and notify the controller only afterwards.
 */
#include "common/locale_correct.h"

#include <string>

#include "platform/base/conversions.h"
#include "platform/base/text_encoding.h"

namespace {

// The correction at unit start-up, before any form exists.
const bool correctedAtStartup = [] {
  CorrectDateSeparator();
  return true;
}();

}  // namespace

void CorrectDateSeparator() {
  const std::string separator = GetLocaleInfo(GetThreadLocale(), LOCALE_SDATE);
  if (separator.empty() || Utf8SequenceLength(separator) == separator.size()) return;
  std::string replacement = Trim(separator);
  if (replacement.empty()) return;  // nothing visible to keep: both settings stay as they are
  replacement.resize(Utf8SequenceLength(replacement));

  TFormatSettings& settings = FormatSettings();
  std::string& format = settings.ShortDateFormat;
  // The search resumes after the inserted replacement: ". " in "dd. MM. yyyy" gives "dd.MM.yyyy",
  // and a second call finds nothing left to replace.
  for (size_t at = format.find(separator); at != std::string::npos; at = format.find(separator, at + replacement.size()))
    format.replace(at, separator.size(), replacement);
  settings.DateSeparator = replacement;
}

void SetAppLocale(TcxFormatController& formatController, uint32_t localeId) {
  SetThreadLocale(localeId);
  GetFormatSettings();
  CorrectDateSeparator();
  formatController.GetFormats();
}
