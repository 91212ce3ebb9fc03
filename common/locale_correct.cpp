#include "common/locale_correct.h"

#include <string>

#include "platform/base/conversions.h"

namespace {

// The number of bytes of the UTF-8 character at the start of the text.
size_t FirstCharacterLength(const std::string& text) {
  size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
  return length;
}

// The correction at unit start-up, before any form exists.
const bool correctedAtStartup = [] {
  CorrectDateSeparator();
  return true;
}();

}  // namespace

void CorrectDateSeparator() {
  const std::string separator = GetLocaleInfo(GetThreadLocale(), LOCALE_SDATE);
  if (separator.empty() || FirstCharacterLength(separator) == separator.size()) return;
  std::string replacement = Trim(separator);
  if (replacement.empty()) return;  // nothing visible to keep: both settings stay as they are
  replacement.resize(FirstCharacterLength(replacement));

  TFormatSettings& settings = FormatSettings();
  std::string& format = settings.ShortDateFormat;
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
