#pragma once
// Locale information from a table of our own (Czech, 1029, and US English, 1033), the thread
// locale, the process-wide format settings read from it, and the format controller whose
// "re-read formats" call the date editors listen to.

#include <functional>
#include <map>
#include <string>

#include "platform/win/windows.h"

using LCID = uint32_t;
using LCTYPE = uint32_t;

constexpr LCID LANG_CZECH_LCID = 1029;
constexpr LCID LANG_ENGLISH_US_LCID = 1033;

constexpr LCTYPE LOCALE_SDECIMAL = 0x0E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x0F;
constexpr LCTYPE LOCALE_SDATE = 0x1D;        // 29
constexpr LCTYPE LOCALE_STIME = 0x1E;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
constexpr LCTYPE LOCALE_SLONGDATE = 0x20;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
constexpr LCTYPE LOCALE_SSHORTTIME = 0x79;

// The value for the locale (with this process's SetLocaleInfo overrides); empty when the locale
// or the item is unknown.
std::string GetLocaleInfo(LCID locale, LCTYPE type);
// Overrides one item of a locale for this process (what a user's regional settings do).
BOOL SetLocaleInfo(LCID locale, LCTYPE type, const std::string& value);
// Forgets every override.
void ResetLocaleInfo();

// The calling thread's locale; 1033 until set. Answers 0 for a locale without a table.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

// The process-wide format settings: one-character separators, format texts.
struct TFormatSettings {
  std::string DateSeparator;  // one character (UTF-8)
  std::string TimeSeparator;
  std::string DecimalSeparator;
  std::string ThousandSeparator;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
};
TFormatSettings& FormatSettings();
// The settings of a locale, as GetFormatSettings would read them with that thread locale.
TFormatSettings GetLocaleFormatSettings(LCID locale);
// Reads the process-wide settings from the calling thread's locale; a separator longer than one
// character keeps its first character, as the one-character fields can hold no more.
void GetFormatSettings();

// The date editors' format controller: GetFormats() tells every listener to re-read the
// process-wide settings.
class TcxFormatController {
 public:
  void GetFormats();
  int AddListener(std::function<void()> listener);

 private:
  std::map<int, std::function<void()>> listeners_;
  int nextId_ = 1;
};
TcxFormatController& cxFormatController();
