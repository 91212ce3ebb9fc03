/*
 * Binds published settings properties to plain fields and moves them to and from the open key of a
 * TRegistry, one registry value per property, named after it. The Publish functions wrap a field
 * pointer in get and set closures that carry a TPropertyValue. WritePublishedProperty calls get
 * and writes the value in its kind's form; ReadPublishedProperty reads that form back and calls
 * set. Date and time values travel as text, built by DateTimeToStr and parsed by
 * RegistryTextToDateTime against the process's FormatSettings. A missing value leaves the field
 * untouched.
 */
#include "database/settings/published_property.h"

#include <cmath>
#include <optional>

#include "platform/base/conversions.h"
#include "platform/base/date_time.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/win/date_time_text.h"
#include "platform/win/locale.h"
#include "platform/win/registry.h"

namespace {

// Gives the integer a value holds either as a DWORD or as decimal text. It gives nothing for any
// other data type or for text that TryStrToInt does not take, so the Boolean and enumeration
// readers can fall back without raising.
std::optional<int32_t> ReadIntegerForm(const TRegistry& reg, const std::string& name) {
  switch (reg.GetDataType(name)) {
    case REG_DWORD:
      return reg.ReadInteger(name);
    case REG_SZ:
      return TryStrToInt(reg.ReadString(name));
    default:
      return std::nullopt;
  }
}

// An ordinal within enumNames gives its name. Any other, say -1 or 7 with three names, is written
// as its decimal text; the enumeration reader does not accept that text back, so such a property
// keeps its value on reading.
std::string EnumName(const TPublishedProperty& property, int32_t ordinal) {
  if (ordinal >= 0 && static_cast<size_t>(ordinal) < property.enumNames.size()) return property.enumNames[ordinal];
  return std::to_string(ordinal);  // an ordinal outside the type is kept readable as its number
}

}  // namespace

// Each closure keeps the raw field pointer, so the field must outlive the returned description.
// set uses std::get, which throws std::bad_variant_access when handed a value of another
// alternative.
TPublishedProperty PublishText(std::string name, std::string* field) {
  return {std::move(name), TPropertyKind::Text, {}, [field] { return TPropertyValue(*field); },
          [field](const TPropertyValue& v) { *field = std::get<std::string>(v); }};
}

TPublishedProperty PublishInteger(std::string name, int32_t* field) {
  return {std::move(name), TPropertyKind::Integer, {}, [field] { return TPropertyValue(*field); },
          [field](const TPropertyValue& v) { *field = std::get<int32_t>(v); }};
}

TPublishedProperty PublishBoolean(std::string name, bool* field) {
  return {std::move(name), TPropertyKind::Boolean, {}, [field] { return TPropertyValue(*field); },
          [field](const TPropertyValue& v) { *field = std::get<bool>(v); }};
}

TPublishedProperty PublishDateTime(std::string name, double* field) {
  return {std::move(name), TPropertyKind::DateTime, {}, [field] { return TPropertyValue(*field); },
          [field](const TPropertyValue& v) { *field = std::get<double>(v); }};
}

namespace {

// Reads an unsigned number at pos; false when there is none.
bool ReadNumber(const std::string& text, size_t& pos, int& value) {
  const size_t start = pos;
  value = 0;
  // At most nine digits are taken, so the value stays below 10^9 and fits an int. A tenth digit
  // stays in the text, and the caller then fails on it.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
    value = value * 10 + (text[pos++] - '0');
  }
  return pos > start;
}

bool SkipText(const std::string& text, size_t& pos, const std::string& what) {
  // An empty separator never matches, so a format setting with an empty separator makes every date
  // or time fail to parse.
  if (what.empty() || text.compare(pos, what.size(), what) != 0) return false;
  pos += what.size();
  return true;
}

void SkipBlanks(const std::string& text, size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
}

}  // namespace

std::string DateTimeToRegistryText(double value) { return DateTimeToStr(value); }

double RegistryTextToDateTime(const std::string& text) {
  const TFormatSettings& settings = FormatSettings();
  const std::string trimmed = Trim(text);
  auto fail = [&]() -> double { throw EConvertError(Format("'%s' is not a valid date and time", text)); };

  // The order of day, month and year as the short date format has them.
  const std::string& f = settings.ShortDateFormat;
  const size_t dPos = f.find('d'), mPos = f.find('M'), yPos = f.find('y');
  char order[3] = {'d', 'M', 'y'};
  // Only two other orders are recognised: month-day-year, as in M/d/yyyy, and year-month-day, as
  // in yyyy-MM-dd. Every other format, including one that lacks one of the letters, is read as
  // day, month, year.
  if (mPos < dPos && dPos < yPos) {
    order[0] = 'M', order[1] = 'd';
  } else if (yPos < mPos && mPos < dPos) {
    order[0] = 'y', order[1] = 'M', order[2] = 'd';
  }
  size_t pos = 0;
  int parts[3] = {0, 0, 0};
  // Three numbers are required, and each of the first two must be followed by the date separator,
  // with blanks allowed around them.
  for (int k = 0; k < 3; ++k) {
    SkipBlanks(trimmed, pos);
    if (!ReadNumber(trimmed, pos, parts[k])) return fail();
    if (k < 2) {
      SkipBlanks(trimmed, pos);
      if (!SkipText(trimmed, pos, settings.DateSeparator)) return fail();
    }
  }
  int day = 0, month = 0, year = 0;
  for (int k = 0; k < 3; ++k) {
    (order[k] == 'd' ? day : order[k] == 'M' ? month : year) = parts[k];
  }
  // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950.
  if (year < 100) year += year < 50 ? 2000 : 1900;

  int hour = 0, minute = 0, second = 0;
  SkipBlanks(trimmed, pos);
  // The time part is optional. When it is present it needs an hour and a minute, and seconds only
  // if a second time separator follows.
  if (pos < trimmed.size()) {
    if (!ReadNumber(trimmed, pos, hour) || !SkipText(trimmed, pos, settings.TimeSeparator) ||
        !ReadNumber(trimmed, pos, minute)) {
      return fail();
    }
    if (SkipText(trimmed, pos, settings.TimeSeparator) && !ReadNumber(trimmed, pos, second)) return fail();
    SkipBlanks(trimmed, pos);
    const std::string rest = UpperCase(trimmed.substr(pos));
    if (rest == "AM" || rest == "PM") {
      if (hour < 1 || hour > 12) return fail();
      // Maps the 12-hour clock: 12 AM gives 0, 12 PM stays 12, and 3 PM gives 15.
      hour = hour % 12 + (rest == "PM" ? 12 : 0);
    } else if (!rest.empty()) {
      return fail();
    }
    // This check comes after the AM/PM mapping. 13 with PM is already refused above, while 24
    // without a suffix is refused here.
    if (hour > 23 || minute > 59 || second > 59) return fail();
  }
  if (!IsValidCivilDate(year, month, day)) return fail();
  const double dayNumber =
      static_cast<double>(DayNumberOfDate(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  // The time becomes a fraction of a day: 18:00:00 gives 64800 / 86400 = 0.75.
  const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // For a day number below zero the fraction is subtracted, so its magnitude still carries the
  // time of day: day -1 at 06:00 gives -1.25.
  return dayNumber < 0 ? dayNumber - time : dayNumber + time;
}

void WritePublishedProperty(TRegistry& reg, const TPublishedProperty& property) {
  const TPropertyValue value = property.get();
  switch (property.kind) {
    case TPropertyKind::Text:
      reg.WriteString(property.name, std::get<std::string>(value));
      break;
    case TPropertyKind::Integer:
      reg.WriteInteger(property.name, std::get<int32_t>(value));
      break;
    case TPropertyKind::Boolean:
      // Booleans are stored as text, not as a DWORD, so the reader's word list matches them on the
      // way back.
      reg.WriteString(property.name, std::get<bool>(value) ? "TRUE" : "FALSE");
      break;
    case TPropertyKind::Enumeration:
      reg.WriteString(property.name, EnumName(property, std::get<int32_t>(value)));
      break;
    case TPropertyKind::DateTime:
      reg.WriteString(property.name, DateTimeToRegistryText(std::get<double>(value)));
      break;
  }
}

void ReadPublishedProperty(const TRegistry& reg, const TPublishedProperty& property) {
  const std::string& name = property.name;
  // A missing value returns before any set, leaving the field as it was.
  if (!reg.ValueExists(name)) return;
  switch (property.kind) {
    case TPropertyKind::Text:
      property.set(reg.ReadString(name));
      break;
    case TPropertyKind::Integer:
      // Text is converted with StrToInt. Unlike the Boolean and enumeration branches, this branch
      // has no fallback when the text is not a number.
      if (reg.GetDataType(name) == REG_SZ) {
        property.set(StrToInt(reg.ReadString(name)));
      } else {
        property.set(reg.ReadInteger(name));
      }
      break;
    case TPropertyKind::Boolean: {
      if (reg.GetDataType(name) == REG_SZ) {
        const std::string text = reg.ReadString(name);
        for (const char* yes : {"TRUE", "YES", "Y"}) {
          if (SameText(text, yes)) return property.set(true);
        }
        for (const char* no : {"FALSE", "NO", "N"}) {
          if (SameText(text, no)) return property.set(false);
        }
      }
      // Reached when the text matched no word or the value is not text. Non-zero counts as true,
      // so "2" or 2 give true; a text such as "maybe" fails TryStrToInt and the field keeps its
      // value.
      if (const auto number = ReadIntegerForm(reg, name)) property.set(*number != 0);
      break;
    }
    case TPropertyKind::Enumeration: {
      if (reg.GetDataType(name) == REG_SZ) {
        const std::string text = reg.ReadString(name);
        for (size_t i = 0; i < property.enumNames.size(); ++i) {
          if (SameText(text, property.enumNames[i])) return property.set(static_cast<int32_t>(i));
        }
      }
      // A name match has already returned above. Otherwise only an ordinal inside enumNames is
      // taken, so 3 with three names leaves the field as it was.
      if (const auto number = ReadIntegerForm(reg, name);
          number && *number >= 0 && static_cast<size_t>(*number) < property.enumNames.size()) {
        property.set(*number);
      }
      break;
    }
    case TPropertyKind::DateTime:
      // Unlike the other kinds, a text that does not parse raises EConvertError from
      // RegistryTextToDateTime instead of leaving the field as it was.
      property.set(RegistryTextToDateTime(reg.ReadString(name)));
      break;
  }
}
