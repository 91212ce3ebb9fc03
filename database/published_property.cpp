/*
 * Builds published property descriptors and moves them to and from registry values. Each Publish
 * function pairs a value name and kind with closures that read and write a field through a
 * pointer. WritePublishedProperty stores text as a string, integers as a DWORD, booleans as "TRUE"
 * or "FALSE", enumerations by name and date-times as text in the current short date and long time
 * formats. ReadPublishedProperty skips missing values and also accepts the other forms a value may
 * have been stored in. Both date-time directions use FormatSettings(), so text written under one
 * format is parsed back only under a matching one.
 */
#include "database/published_property.h"

#include <chrono>
#include <cmath>
#include <optional>

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/win/locale.h"
#include "platform/win/registry.h"

namespace {

// TDateTime day 0 is 30.12.1899, 25569 days before the Unix epoch.
constexpr int64_t kUnixEpochDay = 25569;

// A DWORD or a numeric string gives the number; any other type, or a string TryStrToInt cannot
// read, gives nothing.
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

std::string EnumName(const TPublishedProperty& property, int32_t ordinal) {
  // The ordinal is the index into enumNames, the same mapping the reader uses.
  if (ordinal >= 0 && static_cast<size_t>(ordinal) < property.enumNames.size()) return property.enumNames[ordinal];
  return std::to_string(ordinal);  // an ordinal outside the type is kept readable as its number
}

}  // namespace

// The closures keep the raw field pointer, so the field must outlive the returned property.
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

// Civil date of a day number (days since 30.12.1899).
std::chrono::year_month_day CivilDate(int64_t dayNumber) {
  // Shifts to days since the Unix epoch for std::chrono: day 25569 is the epoch, day 0 is
  // 30.12.1899, and negative days count back from it.
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{dayNumber - kUnixEpochDay}}};
}

// Any of these anywhere in the format, in any case, switches every hour in it to the 12-hour
// clock.
bool HasAmPm(const std::string& format) {
  const std::string upper = UpperCase(format);
  return upper.find("TT") != std::string::npos || upper.find("AMPM") != std::string::npos ||
         upper.find("AM/PM") != std::string::npos;
}

// Expands the date and time letters of a Windows/Delphi format: d dd M MM yy yyyy h hh H HH m mm
// s ss tt (also AMPM, AM/PM), "/" the date separator, ":" the time separator, quoted texts as
// they stand; other characters are copied.
std::string ExpandFormat(const std::string& format, const TFormatSettings& settings, int year, unsigned month,
                         unsigned day, int hour, int minute, int second) {
  std::string out;
  const bool twelveHour = HasAmPm(format);
  auto number = [&](int value, size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    out += digits;
  };
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    // The length of the run of one character picks the form: "d" writes 5 as "5", "dd" as "05".
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    switch (c) {
      case 'd':
        number(static_cast<int>(day), run >= 2 ? 2 : 1);
        break;
      case 'M':
        number(static_cast<int>(month), run >= 2 ? 2 : 1);
        break;
      case 'y':
        // "y" or "yy" writes the year modulo 100 in two digits; three or more letters write at
        // least four digits.
        if (run <= 2) {
          number(year % 100, 2);
        } else {
          number(year, 4);
        }
        break;
      case 'h':
      case 'H': {
        int h = hour;
        // Hour 0 becomes 12, hour 13 becomes 1.
        if (twelveHour) h = hour % 12 == 0 ? 12 : hour % 12;
        number(h, run >= 2 ? 2 : 1);
        break;
      }
      // Lowercase "m" is always minutes; months come only from uppercase "M".
      case 'm':
        number(minute, run >= 2 ? 2 : 1);
        break;
      case 's':
        number(second, run >= 2 ? 2 : 1);
        break;
      case 't':
      case 'T':
        out += hour < 12 ? "AM" : "PM";
        break;
      case 'A':
      case 'a':
        // The longer "am/pm" is tried first, and both checks ignore case; a run of other A letters
        // is copied as it stands.
        if (SameText(format.substr(i, 5), "am/pm")) {
          out += hour < 12 ? "am" : "pm";
          run = 5;
        } else if (SameText(format.substr(i, 4), "ampm")) {
          out += hour < 12 ? "AM" : "PM";
          run = 4;
        } else {
          out.append(run, c);
        }
        break;
      case '/':
        for (size_t k = 0; k < run; ++k) out += settings.DateSeparator;
        break;
      case ':':
        for (size_t k = 0; k < run; ++k) out += settings.TimeSeparator;
        break;
      case '\'':
      case '"': {
        // The text between the quotes is copied without them; an unclosed quote takes the rest of
        // the format as text.
        const size_t close = format.find(c, i + 1);
        const size_t stop = close == std::string::npos ? format.size() : close;
        out.append(format, i + 1, stop - i - 1);
        run = stop - i + (close == std::string::npos ? 0 : 1);
        break;
      }
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

// Reads an unsigned number at pos; false when there is none.
bool ReadNumber(const std::string& text, size_t& pos, int& value) {
  const size_t start = pos;
  value = 0;
  // At most nine digits are read, so the value stays below 1,000,000,000 and fits an int.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
    value = value * 10 + (text[pos++] - '0');
  }
  return pos > start;
}

bool SkipText(const std::string& text, size_t& pos, const std::string& what) {
  // An empty separator never matches, so parsing fails when the format settings give none.
  if (what.empty() || text.compare(pos, what.size(), what) != 0) return false;
  pos += what.size();
  return true;
}

void SkipBlanks(const std::string& text, size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
}

}  // namespace

std::string DateTimeToRegistryText(double value) {
  const TFormatSettings& settings = FormatSettings();
  const double dayPart = std::trunc(value);
  // The time is the unsigned fraction of a day in whole seconds, so a negative value keeps its
  // time as a positive fraction, the way the reader rebuilds it.
  int64_t seconds = std::llround(std::fabs(value - dayPart) * 86400.0);
  // Capped so a fraction just under one day cannot round up to 24:00:00: 0.999999 gives 86399.9
  // seconds and is written as 23:59:59.
  if (seconds > 86399) seconds = 86399;
  const auto ymd = CivilDate(static_cast<int64_t>(dayPart));
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month()), day = static_cast<unsigned>(ymd.day());
  const int hour = static_cast<int>(seconds / 3600), minute = static_cast<int>(seconds / 60 % 60),
            second = static_cast<int>(seconds % 60);
  std::string text = ExpandFormat(settings.ShortDateFormat, settings, year, month, day, hour, minute, second);
  // Midnight writes the date alone; the reader accepts text with no time part.
  if (seconds != 0) {
    text += ' ';
    text += ExpandFormat(settings.LongTimeFormat, settings, year, month, day, hour, minute, second);
  }
  return text;
}

double RegistryTextToDateTime(const std::string& text) {
  const TFormatSettings& settings = FormatSettings();
  const std::string trimmed = Trim(text);
  auto fail = [&]() -> double { throw EConvertError(Format("'%s' is not a valid date and time", text)); };

  // The order of day, month and year as the short date format has them.
  const std::string& f = settings.ShortDateFormat;
  // A letter missing from the format is at npos, past any found position, so formats that fit
  // neither pattern keep day, month, year.
  const size_t dPos = f.find('d'), mPos = f.find('M'), yPos = f.find('y');
  char order[3] = {'d', 'M', 'y'};
  if (mPos < dPos && dPos < yPos) {
    order[0] = 'M', order[1] = 'd';
  } else if (yPos < mPos && mPos < dPos) {
    order[0] = 'y', order[1] = 'M', order[2] = 'd';
  }
  size_t pos = 0;
  int parts[3] = {0, 0, 0};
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
  // A two-digit year of 0 to 49 lands in the 2000s and 50 to 99 in the 1900s: 49 reads as 2049, 50
  // as 1950.
  if (year < 100) year += year < 50 ? 2000 : 1900;

  int hour = 0, minute = 0, second = 0;
  SkipBlanks(trimmed, pos);
  // The time is optional, and its seconds are optional within it.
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
      // 12 AM becomes hour 0 and 12 PM stays 12; 1 PM becomes 13.
      hour = hour % 12 + (rest == "PM" ? 12 : 0);
    } else if (!rest.empty()) {
      return fail();
    }
    if (hour > 23 || minute > 59 || second > 59) return fail();
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects day 31 in a 30-day month and 29 February outside leap years.
  if (!ymd.ok() || month <= 0 || day <= 0) return fail();
  const double dayNumber = static_cast<double>(sys_days{ymd}.time_since_epoch().count() + kUnixEpochDay);
  const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // Before day 0 the time is subtracted, so -1.25 is day -1 with a quarter of a day, matching the
  // writer's unsigned fraction.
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
      // Booleans are written as text, which the reader matches before it tries a number.
      reg.WriteString(property.name, std::get<bool>(value) ? "TRUE" : "FALSE");
      break;
    case TPropertyKind::Enumeration:
      // An ordinal outside the names is written as its number, and the reader then leaves the
      // field as it is.
      reg.WriteString(property.name, EnumName(property, std::get<int32_t>(value)));
      break;
    case TPropertyKind::DateTime:
      reg.WriteString(property.name, DateTimeToRegistryText(std::get<double>(value)));
      break;
  }
}

void ReadPublishedProperty(const TRegistry& reg, const TPublishedProperty& property) {
  const std::string& name = property.name;
  // A missing value leaves the field as it is, so its default stands.
  if (!reg.ValueExists(name)) return;
  switch (property.kind) {
    case TPropertyKind::Text:
      property.set(reg.ReadString(name));
      break;
    case TPropertyKind::Integer:
      // A string value is converted with StrToInt; any other type is read as a DWORD.
      if (reg.GetDataType(name) == REG_SZ) {
        property.set(StrToInt(reg.ReadString(name)));
      } else {
        property.set(reg.ReadInteger(name));
      }
      break;
    case TPropertyKind::Boolean: {
      if (reg.GetDataType(name) == REG_SZ) {
        const std::string text = reg.ReadString(name);
        // The words match in any case; a string that is none of them falls through to the number
        // check below.
        for (const char* yes : {"TRUE", "YES", "Y"}) {
          if (SameText(text, yes)) return property.set(true);
        }
        for (const char* no : {"FALSE", "NO", "N"}) {
          if (SameText(text, no)) return property.set(false);
        }
      }
      // Any nonzero number means true; a value that is neither a known word nor a number leaves
      // the field unchanged.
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
      if (const auto number = ReadIntegerForm(reg, name);
          number && *number >= 0 && static_cast<size_t>(*number) < property.enumNames.size()) {
        property.set(*number);
      }
      break;
    }
    case TPropertyKind::DateTime:
      // The text must match the current date format, or RegistryTextToDateTime throws
      // EConvertError.
      property.set(RegistryTextToDateTime(reg.ReadString(name)));
      break;
  }
}
