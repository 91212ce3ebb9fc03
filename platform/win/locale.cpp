/*
 * Answers locale items from two built-in tables, with per-process overrides that win over them,
 * and keeps a per-thread locale. Format settings are filled from those answers. GetLocaleInfo
 * looks in the overrides first and falls back to the table, so SetLocaleInfo(1029, LOCALE_SDATE,
 * "-") changes only the Czech date separator. The process-wide settings are read once and are
 * re-read only by GetFormatSettings. The format controller calls its listeners on GetFormats.
 */
#include "platform/win/locale.h"

#include <mutex>

#include "platform/base/text_encoding.h"

namespace {

using Table = std::map<LCTYPE, std::string>;

// Built once on first use and never changed afterwards, so it is read without the lock.
const std::map<LCID, Table>& BuiltInLocales() {
  static const std::map<LCID, Table> locales = {
      {LANG_CZECH_LCID,
       {{LOCALE_SDECIMAL, ","}, {LOCALE_STHOUSAND, "\u00A0"}, {LOCALE_SDATE, "."}, {LOCALE_STIME, ":"},
        {LOCALE_SSHORTDATE, "dd.MM.yyyy"}, {LOCALE_SLONGDATE, "d. MMMM yyyy"},
        {LOCALE_STIMEFORMAT, "H:mm:ss"}, {LOCALE_SSHORTTIME, "H:mm"}}},
      {LANG_ENGLISH_US_LCID,
       {{LOCALE_SDECIMAL, "."}, {LOCALE_STHOUSAND, ","}, {LOCALE_SDATE, "/"}, {LOCALE_STIME, ":"},
        {LOCALE_SSHORTDATE, "M/d/yyyy"}, {LOCALE_SLONGDATE, "dddd, MMMM d, yyyy"},
        {LOCALE_STIMEFORMAT, "h:mm:ss tt"}, {LOCALE_SSHORTTIME, "h:mm tt"}}},
  };
  return locales;
}

struct Overrides {
  std::mutex lock;
  std::map<LCID, Table> tables;
};

// Function-local, so that start-up code of other units may read the locale in any order.
Overrides& TheOverrides() {
  static Overrides overrides;
  return overrides;
}
// Each thread starts with US English. SetThreadLocale accepts only locales that have a built-in
// table, so this value always names one.
thread_local LCID threadLocale = LANG_ENGLISH_US_LCID;

// The first UTF-8 character of the text.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return {};
  // Cuts by character rather than byte: the Czech thousand separator U+00A0 takes two bytes in
  // UTF-8, and both are kept. Empty text gives empty text.
  return text.substr(0, Utf8SequenceLength(text));
}

}  // namespace

std::string GetLocaleInfo(LCID locale, LCTYPE type) {
  {
    std::lock_guard guard(TheOverrides().lock);
    const auto& overrides = TheOverrides().tables;
    if (auto l = overrides.find(locale); l != overrides.end())
      if (auto item = l->second.find(type); item != l->second.end()) return item->second;
  }
  const auto& locales = BuiltInLocales();
  auto l = locales.find(locale);
  if (l == locales.end()) return {};
  auto item = l->second.find(type);
  return item == l->second.end() ? std::string() : item->second;
}

BOOL SetLocaleInfo(LCID locale, LCTYPE type, const std::string& value) {
  // Overrides are kept only for locales with a built-in table; any other locale is refused with 0.
  if (!BuiltInLocales().count(locale)) return 0;
  std::lock_guard guard(TheOverrides().lock);
  TheOverrides().tables[locale][type] = value;
  return 1;
}

void ResetLocaleInfo() {
  std::lock_guard guard(TheOverrides().lock);
  TheOverrides().tables.clear();
}

LCID GetThreadLocale() { return threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  if (!BuiltInLocales().count(locale)) return 0;
  threadLocale = locale;
  return 1;
}

namespace {

void ReadFormatSettings(TFormatSettings& settings, LCID locale) {
  settings.DateSeparator = FirstCharacter(GetLocaleInfo(locale, LOCALE_SDATE));
  settings.TimeSeparator = FirstCharacter(GetLocaleInfo(locale, LOCALE_STIME));
  settings.DecimalSeparator = FirstCharacter(GetLocaleInfo(locale, LOCALE_SDECIMAL));
  settings.ThousandSeparator = FirstCharacter(GetLocaleInfo(locale, LOCALE_STHOUSAND));
  settings.ShortDateFormat = GetLocaleInfo(locale, LOCALE_SSHORTDATE);
  settings.LongDateFormat = GetLocaleInfo(locale, LOCALE_SLONGDATE);
  settings.ShortTimeFormat = GetLocaleInfo(locale, LOCALE_SSHORTTIME);
  settings.LongTimeFormat = GetLocaleInfo(locale, LOCALE_STIMEFORMAT);
}

}  // namespace

TFormatSettings& FormatSettings() {
  // Filled on the first call from that caller's thread locale. Later changes of the thread locale
  // reach these settings only through GetFormatSettings.
  static TFormatSettings settings = [] {
    TFormatSettings initial;
    ReadFormatSettings(initial, GetThreadLocale());
    return initial;
  }();
  return settings;
}

void GetFormatSettings() { ReadFormatSettings(FormatSettings(), GetThreadLocale()); }

TFormatSettings GetLocaleFormatSettings(LCID locale) {
  TFormatSettings settings;
  ReadFormatSettings(settings, locale);
  return settings;
}
void TcxFormatController::GetFormats() {
  // Iterates over a copy, so the loop stays valid, and a listener added meanwhile is not called in
  // this round.
  const auto listeners = listeners_;  // a listener may add another
  for (const auto& [id, listener] : listeners) listener();
}

int TcxFormatController::AddListener(std::function<void()> listener) {
  listeners_[nextId_] = std::move(listener);
  return nextId_++;
}

TcxFormatController& cxFormatController() {
  static TcxFormatController controller;
  return controller;
}
