// The run-time library of the global unit: text, conversion, date and time and math functions,
// Format, ShowMessage, and the classes TObject, TPersistent, TComponent, TScriptStrings, TScriptStringList
// and the exception classes. Nothing here reads or writes files or starts programs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#include "platform/base/conversions.h"
#include "platform/base/date_time.h"
#include "platform/base/format.h"
#include "platform/base/text_encoding.h"
#include "platform/script/program.h"
#include "platform/script/runtime.h"
#include "platform/script/strings.h"

// --- exceptions ---

std::string ExceptionClassName(const std::exception_ptr& ex) {
  // A null pointer means no exception is pending and reports the base name. Otherwise the
  // exception is rethrown so the catch clauses classify it, and the first match wins. A
  // script-raised exception keeps its own class name; anything unrecognised is plain Exception.
  if (!ex) return "Exception";
  try {
    std::rethrow_exception(ex);
  } catch (const EScriptException& e) {
    return e.ClassName();
  } catch (const EScriptVariantError&) {
    return "EVariantError";
  } catch (const EConvertError&) {
    return "EConvertError";
  } catch (const EInvalidCast&) {
    return "EInvalidCast";
  } catch (...) {
    return "Exception";
  }
}

// Empty for a null pointer. Any std::exception gives its what() text; anything else gives a fixed
// message.
std::string ExceptionMessage(const std::exception_ptr& ex) {
  if (!ex) return {};
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// --- string lists ---

void TScriptStrings::CheckIndex(int index) const {
  // Valid indexes run from 0 to Count-1, and the message names the rejected index: 5 on a
  // five-item list gives "List index out of bounds (5)".
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}
int TScriptStrings::Add(const std::string& s) {
  items.push_back(s);
  // The item goes at the end, so the returned index is Count-1.
  return Count() - 1;
}
void TScriptStrings::Insert(int index, const std::string& s) {
  // Unlike CheckIndex, this accepts index == Count, which appends.
  if (index < 0 || index > Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  items.insert(items.begin() + index, s);
}
int TScriptStrings::IndexOf(const std::string& s) const {
  // Case-insensitive through SameText; returns the first match, or -1.
  for (int i = 0; i < Count(); ++i)
    if (SameText(items[static_cast<size_t>(i)], s)) return i;
  return -1;
}
void TScriptStrings::Delete(int index) {
  CheckIndex(index);
  items.erase(items.begin() + index);
}
const std::string& TScriptStrings::Get(int index) const {
  CheckIndex(index);
  return items[static_cast<size_t>(index)];
}
void TScriptStrings::Put(int index, const std::string& s) {
  CheckIndex(index);
  items[static_cast<size_t>(index)] = s;
}
// Every item is followed by CR LF, including the last: {"a","b"} gives "a\r\nb\r\n", and an empty
// list gives empty text.
std::string TScriptStrings::Text() const {
  std::string out;
  for (const std::string& s : items) {
    out += s;
    out += "\r\n";
  }
  return out;
}
// Splits on CR, LF or a CR LF pair, each counted as one break. Text after the last break becomes a
// final item, and a trailing break adds none. Example: "a\r\nb\n\nc" gives a, b, an empty item, c;
// "\n\r" counts as two breaks.
void TScriptStrings::SetText(std::string_view text) {
  Clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      Add(std::string(text.substr(start, i - start)));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) Add(std::string(text.substr(start)));
}
std::string TScriptStrings::CommaText() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& s = items[i];
    // An item is quoted when it is empty or holds a space, comma or double quote, and inner quotes
    // are doubled. Items a b, c and an empty one give "a b",c,"".
    bool quote = s.empty() || s.find_first_of(" ,\"") != std::string::npos;
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}
// Unquoted items end at a comma or a space, so a space splits like a comma: a b,c gives three
// items. A quoted item reads up to its closing quote, keeping doubled quotes as one, and drops
// anything between that quote and the next separator. A leading comma yields an empty first item;
// empty text yields no items.
void TScriptStrings::SetCommaText(std::string_view text) {
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::string item;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < text.size() && text[i] != ',' && text[i] != ' ') ++i;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != ' ') item += text[i++];
    }
    Add(item);
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == ',') ++i;
  }
}
// The part before the first '='; an item without '=' has an empty name.
std::string TScriptStrings::Name(int index) const {
  const std::string& s = Get(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}
// Matches case-insensitively against the text before the first '=', skipping items that have none.
int TScriptStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items[static_cast<size_t>(i)];
    size_t eq = s.find('=');
    if (eq != std::string::npos && SameText(std::string_view(s).substr(0, eq), name)) return i;
  }
  return -1;
}
std::string TScriptStrings::Value(std::string_view name) const {
  int i = IndexOfName(name);
  if (i < 0) return {};
  const std::string& s = items[static_cast<size_t>(i)];
  // Everything after the first '=' is the value, so k=a=b gives a=b.
  return s.substr(s.find('=') + 1);
}
void TScriptStrings::SetValue(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  // Assigning an empty value removes the entry instead of storing "k=".
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The name is stored as passed, replacing the old spelling when the entry already exists.
  std::string line = std::string(name) + "=" + value;
  if (i >= 0) items[static_cast<size_t>(i)] = line;
  else Add(line);
}
void TScriptStrings::AddStrings(const TScriptStrings& source) {
  // Iterates a copy, so adding a list to itself does not walk a vector that Add is growing.
  std::vector<std::string> copy = source.items;
  for (const std::string& s : copy) Add(s);
}

int TScriptStringList::Compare(const std::string& a, const std::string& b) const {
  // The case-insensitive comparison upper-cases both sides first.
  if (caseSensitive) return a.compare(b);
  return UpperCase(a).compare(UpperCase(b));
}
// Binary search for the first position not less than s; the items must already be in Compare
// order. index receives that position: the leftmost equal item when found, the insertion point
// otherwise. Example: searching a, c for b ends with lo = 1, so index is 1 and the result false.
bool TScriptStringList::Find(const std::string& s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(items[static_cast<size_t>(mid)], s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = lo;
  return found;
}
int TScriptStringList::Add(const std::string& s) {
  // Unsorted lists append and ignore Duplicates.
  if (!sorted) return TScriptStrings::Add(s);
  int index;
  if (Find(s, index)) {
    if (duplicates == TDuplicates::dupIgnore) return index;
    if (duplicates == TDuplicates::dupError) throw Exception("String list does not allow duplicates");
  }
  // With dupAccept the new string goes before any equal ones, at the leftmost match.
  items.insert(items.begin() + index, s);
  return index;
}
void TScriptStringList::Insert(int index, const std::string& s) {
  // A positioned insert would break the order that Find relies on.
  if (sorted) throw Exception("Operation not allowed on sorted list");
  TScriptStrings::Insert(index, s);
}
int TScriptStringList::IndexOf(const std::string& s) const {
  // Unsorted lookup is linear but, unlike the base IndexOf, follows CaseSensitive through Compare.
  if (!sorted) {
    for (int i = 0; i < Count(); ++i)
      if (Compare(items[static_cast<size_t>(i)], s) == 0) return i;
    return -1;
  }
  int index;
  return Find(s, index) ? index : -1;
}
void TScriptStringList::Sort() {
  // Stable, so items that compare equal keep their relative order, such as A and a in a
  // case-insensitive list.
  std::stable_sort(items.begin(), items.end(), [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}
void TScriptStringList::SetSorted(bool value) {
  // Sorts only when Sorted is turned on. Duplicates already present remain even under dupIgnore or
  // dupError.
  if (value && !sorted) Sort();
  sorted = value;
}

namespace {

// --- helpers ---

std::string Str(const TfsArgs& a, size_t i) { return a[i].AsString(); }
int64_t Int(const TfsArgs& a, size_t i) { return a[i].AsInt64(); }

// Index and Count are in code points, and Index is 1-based. An Index below 1 is treated as 1, and
// a start past the end gives empty text. Example: Copy('héllo', 2, 3) gives 'éll'.
std::string CopyChars(const std::string& s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  if (count <= 0) return {};
  size_t from = CodePointOffset(s, static_cast<size_t>(index - 1));
  if (from >= s.size()) return {};
  // A code point takes at least one byte, so a count no smaller than the byte size always reaches
  // the end, and the offset walk is skipped.
  size_t to = static_cast<uint64_t>(count) >= s.size() ? s.size()
                                                      : CodePointOffset(std::string_view(s).substr(from), static_cast<size_t>(count)) + from;
  return s.substr(from, to - from);
}

// Searches bytes from the code point at offset, then converts the byte position back to a 1-based
// code-point position. An empty sub or an offset below 1 gives 0. Example: 'l' in 'héllo' is found
// at byte 3, after two code points, so the result is 3.
int64_t PosChars(const std::string& sub, const std::string& s, int64_t offset = 1) {
  if (sub.empty() || offset < 1) return 0;
  size_t start = CodePointOffset(s, static_cast<size_t>(offset - 1));
  size_t at = s.find(sub, start);
  if (at == std::string::npos) return 0;
  return static_cast<int64_t>(CodePointCount(std::string_view(s).substr(0, at))) + 1;
}

// A single non-array value counts as one argument, and an empty one as none. Booleans are passed
// as text, dates as their day-number double, and Empty and Null as empty text. Objects and nested
// arrays raise EConvertError.
std::vector<FormatArg> FormatArgs(const ScriptValue& list) {
  std::vector<FormatArg> out;
  auto add = [&](const ScriptValue& v) {
    switch (v.kind()) {
      case ValueKind::Integer: out.emplace_back(v.RawInt()); break;
      case ValueKind::Float:
      case ValueKind::DateTime: out.emplace_back(v.RawFloat()); break;
      case ValueKind::Boolean: out.emplace_back(v.AsString()); break;
      case ValueKind::String: out.emplace_back(v.RawString()); break;
      case ValueKind::Empty:
      case ValueKind::Null: out.emplace_back(std::string()); break;
      default: throw EConvertError("Format argument of type " + v.TypeName() + " is not supported");
    }
  };
  if (list.IsArray()) {
    for (const ScriptValue& v : list.RawArray().items) add(v);
  } else if (!list.IsEmpty()) {
    add(list);
  }
  return out;
}

// --- date and time (days since 1899-12-30) ---

double EncodeDate(int64_t y, int64_t m, int64_t d) {
  // Years outside 1 to 9999, or impossible dates such as month 13, raise EConvertError. The result
  // is a whole day number.
  if (y < 1 || y > 9999 || !IsValidCivilDate(y, m, d)) throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(DayNumberOfDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
}

double EncodeTime(int64_t h, int64_t n, int64_t s, int64_t ms) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
    throw EConvertError("Invalid argument to time encode");
  // A time is a fraction of a day: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  return (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / 86400000.0;
}

struct DateParts {
  int64_t year, month, day, hour, minute, second, ms, dayOfWeek;
};

DateParts Decode(double t) {
  // Non-finite values and magnitudes above 2958466 days raise EConvertError before any conversion
  // to integers.
  if (!std::isfinite(t) || std::fabs(t) > 2958466.0) throw EConvertError("Invalid date and time value");
  // floor keeps the time part positive for negative values: -0.25 is day -1 at 18:00.
  double whole = std::floor(t);
  // Milliseconds are rounded. When rounding reaches a whole day, as for a fraction of
  // 0.9999999999, the time becomes midnight of the next day.
  int64_t msTotal = std::llround((t - whole) * 86400000.0);
  int64_t day = static_cast<int64_t>(whole);
  if (msTotal >= 86400000) {
    msTotal -= 86400000;
    ++day;
  }
  const TCivilDate date = DateOfDayNumber(day);
  DateParts p;
  p.day = date.day;
  p.month = date.month;
  p.year = date.year;
  p.hour = msTotal / 3600000;
  p.minute = msTotal / 60000 % 60;
  p.second = msTotal / 1000 % 60;
  p.ms = msTotal % 1000;
  int64_t dow = (day - 1) % 7;  // 1899-12-31 was a Sunday
  // C++ % keeps the sign of day, so days before 1 need this correction: day 0 gives -1, then 6, so
  // 7, Saturday.
  if (dow < 0) dow += 7;
  p.dayOfWeek = dow + 1;        // 1 = Sunday
  return p;
}

// Takes the local calendar date and time from localtime_r, adds the millisecond part of the system
// clock, and combines them into one day-number value.
double NowValue() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, ms);
}

// Left-pads with zeros to width; longer numbers are not cut, so Pad(123, 2) stays "123".
std::string Pad(int64_t v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// FormatDateTime with the specifiers d dd m mm yy yyyy h hh n nn s ss z zzz, "..." and '...'.
std::string FormatDateTimeText(const std::string& format, double t) {
  DateParts p = Decode(t);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    size_t run = 1;
    while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == c) ++run;
    // A quote copies text up to the matching quote without interpreting it. An unmatched quote
    // copies the rest of the format.
    if (format[i] == '"' || format[i] == '\'') {
      char q = format[i];
      size_t end = format.find(q, i + 1);
      if (end == std::string::npos) end = format.size();
      out += format.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    switch (c) {
      case 'd': out += run >= 2 ? Pad(p.day, 2) : std::to_string(p.day); break;
      case 'm': out += run >= 2 ? Pad(p.month, 2) : std::to_string(p.month); break;
      // One or two y give the last two digits of the year; three or more give four digits.
      case 'y': out += run >= 3 ? Pad(p.year, 4) : Pad(p.year % 100, 2); break;
      case 'h': out += run >= 2 ? Pad(p.hour, 2) : std::to_string(p.hour); break;
      case 'n': out += run >= 2 ? Pad(p.minute, 2) : std::to_string(p.minute); break;
      case 's': out += run >= 2 ? Pad(p.second, 2) : std::to_string(p.second); break;
      case 'z': out += run >= 3 ? Pad(p.ms, 3) : std::to_string(p.ms); break;
      // Other characters, including unused letters, are copied as their whole run.
      default: out.append(format, i, run); break;
    }
    i += run;
  }
  return out;
}

// "d.m.yyyy" with an optional " h:nn[:ss]"; the separators '.', '-' and '/' are accepted.
double ParseDateTime(const std::string& text) {
  // Reads up to six digit groups of at most four digits each, taken as day, month, year, hour,
  // minute and second. Any mix of '.', '-', '/', ':' and spaces separates them, and separators are
  // not checked against their position.
  std::string t = Trim(text);
  int64_t parts[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (i < t.size() && count < 6) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) throw EConvertError("'" + text + "' is not a valid date");
    int64_t v = 0;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      v = v * 10 + (t[i++] - '0');
      if (++digits > 4) throw EConvertError("'" + text + "' is not a valid date");
    }
    parts[count++] = v;
    while (i < t.size() && (t[i] == '.' || t[i] == '-' || t[i] == '/' || t[i] == ':' || t[i] == ' ')) ++i;
  }
  // Fewer than three groups, or text left over after six groups, is not a date.
  if (count < 3 || i < t.size()) throw EConvertError("'" + text + "' is not a valid date");
  // Years below 100 have 2000 added.
  int64_t y = parts[2] < 100 ? parts[2] + 2000 : parts[2];
  double d = EncodeDate(y, parts[1], parts[0]);
  // With four or five groups, the missing minute or second is 0; milliseconds are always 0.
  if (count > 3) d += EncodeTime(parts[3], parts[4], parts[5], 0);
  return d;
}

// --- registration ---

using Fn = TfsCallMethodEvent;

// Adapts an argument-only body to the method callback, ignoring the instance, class and name, and
// files it under the ctOther category.
void Function(TfsScript& u, const char* decl, std::function<ScriptValue(TfsArgs&)> body) {
  u.AddMethod(decl, [body = std::move(body)](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) { return body(a); },
              "ctOther");
}

void RegisterTextFunctions(TfsScript& u) {
  Function(u, "function Length(S: Variant): Integer", [](TfsArgs& a) {
    // Arrays report their element count; anything else reports the code-point count of its text,
    // so 'é' has length 1.
    if (a[0].IsArray()) return ScriptValue(static_cast<int64_t>(a[0].RawArray().items.size()));
    return ScriptValue(static_cast<int64_t>(CodePointCount(Str(a, 0))));
  });
  Function(u, "function Copy(S: string; Index, Count: Integer): string",
           [](TfsArgs& a) { return ScriptValue(CopyChars(Str(a, 0), Int(a, 1), Int(a, 2))); });
  Function(u, "function Pos(SubStr, S: string): Integer",
           [](TfsArgs& a) { return ScriptValue(PosChars(Str(a, 0), Str(a, 1))); });
  Function(u, "function PosEx(SubStr, S: string; Offset: Integer = 1): Integer",
           [](TfsArgs& a) { return ScriptValue(PosChars(Str(a, 0), Str(a, 1), Int(a, 2))); });
  Function(u, "procedure Delete(var S: string; Index, Count: Integer)", [](TfsArgs& a) {
    std::string s = Str(a, 0);
    int64_t index = Int(a, 1), count = Int(a, 2);
    // Index and Count are in code points. An index below 1 or a non-positive count leaves the text
    // unchanged. The bytes to erase are measured with CopyChars: Delete('héllo', 2, 2) removes
    // 'él', 3 bytes, leaving 'hlo'.
    if (index >= 1 && count > 0) {
      size_t from = CodePointOffset(s, static_cast<size_t>(index - 1));
      size_t to = from >= s.size() ? s.size() : from + CopyChars(s, index, count).size();
      s.erase(from, to - from);
    }
    // Written back into the var argument even when nothing changed.
    a[0] = ScriptValue(s);
    return ScriptValue();
  });
  Function(u, "procedure Insert(Source: string; var S: string; Index: Integer)", [](TfsArgs& a) {
    std::string s = Str(a, 1);
    // An index below 1 inserts at the front.
    int64_t index = std::max<int64_t>(1, Int(a, 2));
    s.insert(CodePointOffset(s, static_cast<size_t>(index - 1)), Str(a, 0));
    a[1] = ScriptValue(s);
    return ScriptValue();
  });
  Function(u, "function UpperCase(S: string): string", [](TfsArgs& a) { return ScriptValue(UpperCase(Str(a, 0))); });
  Function(u, "function LowerCase(S: string): string", [](TfsArgs& a) { return ScriptValue(LowerCase(Str(a, 0))); });
  // The Ansi variants behave the same as UpperCase and LowerCase.
  Function(u, "function AnsiUpperCase(S: string): string", [](TfsArgs& a) { return ScriptValue(UpperCase(Str(a, 0))); });
  Function(u, "function AnsiLowerCase(S: string): string", [](TfsArgs& a) { return ScriptValue(LowerCase(Str(a, 0))); });
  Function(u, "function Trim(S: string): string", [](TfsArgs& a) { return ScriptValue(Trim(Str(a, 0))); });
  Function(u, "function TrimLeft(S: string): string", [](TfsArgs& a) { return ScriptValue(TrimLeft(Str(a, 0))); });
  Function(u, "function TrimRight(S: string): string", [](TfsArgs& a) { return ScriptValue(TrimRight(Str(a, 0))); });
  Function(u, "function CompareText(S1, S2: string): Integer", [](TfsArgs& a) {
    int c = UpperCase(Str(a, 0)).compare(UpperCase(Str(a, 1)));
    // Results are normalised to -1, 0 or 1.
    return ScriptValue(int64_t{c < 0 ? -1 : c > 0 ? 1 : 0});
  });
  Function(u, "function CompareStr(S1, S2: string): Integer", [](TfsArgs& a) {
    int c = Str(a, 0).compare(Str(a, 1));
    return ScriptValue(int64_t{c < 0 ? -1 : c > 0 ? 1 : 0});
  });
  Function(u, "function SameText(S1, S2: string): Boolean", [](TfsArgs& a) { return ScriptValue(SameText(Str(a, 0), Str(a, 1))); });
  Function(u, "function QuotedStr(S: string): string", [](TfsArgs& a) {
    std::string out = "'";
    for (char c : Str(a, 0)) {
      // Each quote is doubled and the whole text is wrapped in quotes: it's gives 'it''s'.
      if (c == '\'') out += '\'';
      out += c;
    }
    return ScriptValue(out + "'");
  });
  Function(u, "function StringOfChar(Ch: Char; Count: Integer): string", [](TfsArgs& a) {
    // Uses only the first code point of Ch; an empty Ch gives empty output.
    std::string ch = Str(a, 0).substr(0, CodePointOffset(Str(a, 0), 1));
    int64_t n = Int(a, 1);
    if (n <= 0) return ScriptValue("");
    // The byte total is checked against kMaxTextLength before anything is built; a two-byte
    // character needs n * 2 bytes.
    if (static_cast<uint64_t>(n) * std::max<size_t>(1, ch.size()) > kMaxTextLength)
      throw Exception("Text too long");
    std::string out;
    for (int64_t i = 0; i < n; ++i) out += ch;
    return ScriptValue(out);
  });
  Function(u, "function StringReplace(S, OldPattern, NewPattern: string; Flags: Variant): string", [](TfsArgs& a) {
    std::string s = Str(a, 0), from = Str(a, 1), to = Str(a, 2);
    bool all = false, ignoreCase = false;
    // Flags arrive as a set of TReplaceFlag ordinals, in the order given to AddEnum below: 0 is
    // rfReplaceAll, 1 is rfIgnoreCase.
    if (a[3].IsArray())
      for (const ScriptValue& f : a[3].RawArray().items) {
        if (f.AsInt64() == 0) all = true;
        if (f.AsInt64() == 1) ignoreCase = true;
      }
    // An empty pattern would match everywhere, so the text is returned as it is.
    if (from.empty()) return ScriptValue(s);
    // The search runs on upper-cased copies, while the pieces are copied from the original s at
    // the same byte offsets.
    std::string hay = ignoreCase ? UpperCase(s) : s, needle = ignoreCase ? UpperCase(from) : from;
    std::string out;
    size_t at = 0;
    for (;;) {
      size_t found = hay.find(needle, at);
      if (found == std::string::npos) break;
      out.append(s, at, found - at);
      out += to;
      // Matches do not overlap: replacing aa in aaa with rfReplaceAll makes one replacement and
      // keeps the last a.
      at = found + from.size();
      if (!all) break;
    }
    out.append(s, at, std::string::npos);
    return ScriptValue(out);
  });
  u.AddEnum("TReplaceFlag", "rfReplaceAll, rfIgnoreCase");
  Function(u, "function Chr(X: Integer): Char", [](TfsArgs& a) {
    int64_t cp = Int(a, 0);
    // Limited to the range that #nn literals accept; the result is encoded as UTF-8.
    if (cp < 0 || cp > 0xFFFF) throw EConvertError("Character code out of range");
    std::string out;
    AppendUtf8(out, static_cast<char32_t>(cp));
    return ScriptValue(out);
  });
  Function(u, "function Ord(X: Variant): Integer", [](TfsArgs& a) {
    if (a[0].IsString()) {
      const std::string& s = a[0].RawString();
      if (s.empty()) return ScriptValue(int64_t{0});
      unsigned char c = static_cast<unsigned char>(s[0]);
      // Decodes the first UTF-8 character of up to three bytes: 'é', bytes C3 A9, gives (0x03 <<
      // 6) | 0x29 = 233. ASCII, a lone lead byte, or a three-byte lead without enough bytes gives
      // the first byte itself.
      if (c < 0x80 || s.size() < 2) return ScriptValue(int64_t{c});
      if ((c & 0xE0) == 0xC0) return ScriptValue(static_cast<int64_t>(((c & 0x1F) << 6) | (s[1] & 0x3F)));
      if (s.size() >= 3) return ScriptValue(static_cast<int64_t>(((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)));
      return ScriptValue(int64_t{c});
    }
    // Booleans give 0 or 1; any other value goes through AsInt64.
    if (a[0].kind() == ValueKind::Boolean) return ScriptValue(int64_t{a[0].RawBool() ? 1 : 0});
    return ScriptValue(a[0].AsInt64());
  });
  Function(u, "function Format(Fmt: string; Args: array of const): string", [](TfsArgs& a) {
    std::vector<FormatArg> args = FormatArgs(a[1]);
    return ScriptValue(FormatList(Str(a, 0), args));
  });
}

void RegisterConversionFunctions(TfsScript& u) {
  Function(u, "function IntToStr(I: Int64): string", [](TfsArgs& a) { return ScriptValue(std::to_string(Int(a, 0))); });
  Function(u, "function IntToHex(Value: Int64; Digits: Integer): string", [](TfsArgs& a) {
    char buffer[32];
    // Digits is clamped to 0..16 and the value is printed as an unsigned 64-bit number, so -1 with
    // 4 digits gives FFFFFFFFFFFFFFFF.
    int digits = static_cast<int>(std::clamp<int64_t>(Int(a, 1), 0, 16));
    std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(Int(a, 0)));
    return ScriptValue(std::string(buffer));
  });
  Function(u, "function StrToInt(S: string): Integer", [](TfsArgs& a) { return ScriptValue(static_cast<int64_t>(StrToInt(Str(a, 0)))); });
  Function(u, "function StrToInt64(S: string): Int64", [](TfsArgs& a) { return ScriptValue(StrToInt64(Str(a, 0))); });
  Function(u, "function StrToIntDef(S: string; Default: Integer): Integer", [](TfsArgs& a) {
    auto v = TryStrToInt64(Str(a, 0));
    // Any text that TryStrToInt64 rejects gives Default, with no error.
    return ScriptValue(v ? *v : Int(a, 1));
  });
  Function(u, "function StrToFloat(S: string): Extended", [](TfsArgs& a) {
    ScriptValue text(Str(a, 0));
    try {
      // A failed variant conversion is raised again as EConvertError naming the text.
      return ScriptValue(text.AsFloat());
    } catch (const EScriptVariantError&) {
      throw EConvertError("'" + Str(a, 0) + "' is not a valid floating point value");
    }
  });
  Function(u, "function FloatToStr(Value: Extended): string", [](TfsArgs& a) { return ScriptValue(FloatToText(a[0].AsFloat())); });
  Function(u, "function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string", [](TfsArgs& a) {
    bool b = a[0].AsBoolean();
    // Without UseBoolStrs, the numeric forms -1 and 0 are returned.
    if (a[1].AsBoolean()) return ScriptValue(b ? "True" : "False");
    return ScriptValue(b ? "-1" : "0");
  });
  Function(u, "function StrToBool(S: string): Boolean", [](TfsArgs& a) { return ScriptValue(ScriptValue(Str(a, 0)).AsBoolean()); });
  Function(u, "function VarIsNull(V: Variant): Boolean", [](TfsArgs& a) { return ScriptValue(a[0].IsNull()); });
  Function(u, "function VarIsEmpty(V: Variant): Boolean", [](TfsArgs& a) { return ScriptValue(a[0].IsEmpty()); });
  Function(u, "function VarToStr(V: Variant): string", [](TfsArgs& a) { return ScriptValue(a[0].AsString()); });
  Function(u, "function VarArrayOf(Values: array of Variant): Variant", [](TfsArgs& a) {
    // A non-array argument gives a new empty array.
    return a[0].IsArray() ? a[0] : ScriptValue::NewArray(0);
  });
  Function(u, "function Assigned(Obj: TObject): Boolean", [](TfsArgs& a) {
    // True only for an object value with a non-zero handle, so nil and non-objects give false.
    return ScriptValue(a[0].IsObject() && a[0].RawHandle() != 0);
  });
  Function(u, "procedure Inc(var X: Variant; N: Int64 = 1)", [](TfsArgs& a) {
    // An Empty variable starts from 0; the addition follows the script's own ApplyBinary rules.
    a[0] = ApplyBinary(BinaryOp::Add, a[0].IsEmpty() ? ScriptValue(int64_t{0}) : a[0], ScriptValue(Int(a, 1)));
    return ScriptValue();
  });
  Function(u, "procedure Dec(var X: Variant; N: Int64 = 1)", [](TfsArgs& a) {
    a[0] = ApplyBinary(BinaryOp::Sub, a[0].IsEmpty() ? ScriptValue(int64_t{0}) : a[0], ScriptValue(Int(a, 1)));
    return ScriptValue();
  });
  Function(u, "function Low(X: Variant): Integer", [](TfsArgs& a) {
    // Arrays keep their own lower bound; texts always start at 1.
    if (a[0].IsArray()) return ScriptValue(a[0].RawArray().low);
    if (a[0].IsString()) return ScriptValue(int64_t{1});
    throw EConvertError("Low needs an array or a text");
  });
  Function(u, "function High(X: Variant): Integer", [](TfsArgs& a) {
    // Gives the last valid index: low 0 with three items gives 2, and an empty array gives low -
    // 1. A text gives its code-point count.
    if (a[0].IsArray()) return ScriptValue(a[0].RawArray().low + static_cast<int64_t>(a[0].RawArray().items.size()) - 1);
    if (a[0].IsString()) return ScriptValue(static_cast<int64_t>(CodePointCount(a[0].RawString())));
    throw EConvertError("High needs an array or a text");
  });
  Function(u, "procedure SetLength(var A: Variant; NewLength: Integer)", [](TfsArgs& a) {
    int64_t n = Int(a, 1);
    // A negative length is treated as 0.
    if (n < 0) n = 0;
    if (a[0].IsString()) {
      std::string s = a[0].RawString();
      size_t have = CodePointCount(s);
      if (static_cast<uint64_t>(n) > kMaxTextLength) throw Exception("Text too long");
      // Texts are cut at a code-point boundary or padded with spaces.
      if (static_cast<size_t>(n) <= have) s.resize(CodePointOffset(s, static_cast<size_t>(n)));
      else s.append(static_cast<size_t>(n) - have, ' ');
      a[0] = ScriptValue(s);
      return ScriptValue();
    }
    // Checked after the text branch, so only arrays are bounded by kMaxArrayLength.
    if (static_cast<uint64_t>(n) > kMaxArrayLength) throw Exception("Array too large");
    ScriptValue arr = a[0].IsArray() ? a[0] : ScriptValue::NewArray(0);
    // A new length gives a new array, as dynamic arrays do when they grow.
    ScriptValue copy = ScriptValue::NewArray(0, arr.RawArray().low);
    copy.SharedArray().items = arr.RawArray().items;
    // Slots added by growing are default-constructed ScriptValues. Other holders of the old array
    // keep it unchanged.
    copy.SharedArray().items.resize(static_cast<size_t>(n));
    a[0] = copy;
    return ScriptValue();
  });
}

void RegisterMathFunctions(TfsScript& u) {
  // Wraps a double function as a one-argument script function whose argument is converted with
  // AsFloat.
  auto unary = [&](const char* decl, double (*f)(double)) {
    Function(u, decl, [f](TfsArgs& a) { return ScriptValue(f(a[0].AsFloat())); });
  };
  unary("function Sqrt(X: Extended): Extended", [](double x) { return std::sqrt(x); });
  unary("function Sin(X: Extended): Extended", [](double x) { return std::sin(x); });
  unary("function Cos(X: Extended): Extended", [](double x) { return std::cos(x); });
  unary("function ArcTan(X: Extended): Extended", [](double x) { return std::atan(x); });
  unary("function Exp(X: Extended): Extended", [](double x) { return std::exp(x); });
  unary("function Ln(X: Extended): Extended", [](double x) { return std::log(x); });
  // Frac keeps the sign: -1.25 gives -0.25, and Int gives -1.
  unary("function Frac(X: Extended): Extended", [](double x) { return x - std::trunc(x); });
  unary("function Int(X: Extended): Extended", [](double x) { return std::trunc(x); });
  Function(u, "function Pi: Extended", [](TfsArgs&) { return ScriptValue(3.14159265358979323846); });
  Function(u, "function Power(Base, Exponent: Extended): Extended",
           [](TfsArgs& a) { return ScriptValue(std::pow(a[0].AsFloat(), a[1].AsFloat())); });
  Function(u, "function Abs(X: Variant): Variant", [](TfsArgs& a) {
    // The negation goes through uint64_t, which is defined for every Int64 input. Floats and other
    // values return a float.
    if (a[0].kind() == ValueKind::Integer) return ScriptValue(a[0].RawInt() < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a[0].RawInt())) : a[0].RawInt());
    return ScriptValue(std::fabs(a[0].AsFloat()));
  });
  // Multiplies the value by itself with the script's own multiplication rules.
  Function(u, "function Sqr(X: Variant): Variant", [](TfsArgs& a) { return ApplyBinary(BinaryOp::Mul, a[0], a[0]); });
  auto toInt = [](double x, double (*f)(double)) {
    double r = f(x);
    // A result that is not finite, or is at least 9.2e18 in magnitude (just inside the Int64
    // range), raises EConvertError instead of being cast.
    if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) throw EConvertError("Invalid floating point operation");
    return ScriptValue(static_cast<int64_t>(r));
  };
  // nearbyint uses the current rounding mode, which rounds half to even by default: 2.5 gives 2
  // and 3.5 gives 4.
  Function(u, "function Round(X: Extended): Int64", [toInt](TfsArgs& a) { return toInt(a[0].AsFloat(), [](double x) { return std::nearbyint(x); }); });
  Function(u, "function Trunc(X: Extended): Int64", [toInt](TfsArgs& a) { return toInt(a[0].AsFloat(), [](double x) { return std::trunc(x); }); });
  Function(u, "function Ceil(X: Extended): Int64", [toInt](TfsArgs& a) { return toInt(a[0].AsFloat(), [](double x) { return std::ceil(x); }); });
  Function(u, "function Floor(X: Extended): Int64", [toInt](TfsArgs& a) { return toInt(a[0].AsFloat(), [](double x) { return std::floor(x); }); });
  Function(u, "function Odd(X: Int64): Boolean", [](TfsArgs& a) { return ScriptValue((Int(a, 0) & 1) != 0); });
  Function(u, "function Max(A, B: Variant): Variant",
           [](TfsArgs& a) { return ApplyBinary(BinaryOp::Gt, a[0], a[1]).RawBool() ? a[0] : a[1]; });
  Function(u, "function Min(A, B: Variant): Variant",
           [](TfsArgs& a) { return ApplyBinary(BinaryOp::Lt, a[0], a[1]).RawBool() ? a[0] : a[1]; });
  Function(u, "function Random(Range: Integer = 0): Variant", [](TfsArgs& a) {
    // One generator per thread, seeded from random_device.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    int64_t range = Int(a, 0);
    // A positive range gives an integer in [0, Range) by modulo; zero or a negative range gives a
    // float in [0, 1).
    if (range > 0) return ScriptValue(static_cast<int64_t>(generator() % static_cast<uint64_t>(range)));
    return ScriptValue(std::uniform_real_distribution<double>(0.0, 1.0)(generator));
  });
}

void RegisterDateFunctions(TfsScript& u) {
  Function(u, "function Now: TDateTime", [](TfsArgs&) { return ScriptValue::DateTime(NowValue()); });
  // Date drops the time fraction; Time keeps only the fraction.
  Function(u, "function Date: TDateTime", [](TfsArgs&) { return ScriptValue::DateTime(std::floor(NowValue())); });
  Function(u, "function Time: TDateTime", [](TfsArgs&) {
    double n = NowValue();
    return ScriptValue::DateTime(n - std::floor(n));
  });
  Function(u, "function EncodeDate(Year, Month, Day: Word): TDateTime",
           [](TfsArgs& a) { return ScriptValue::DateTime(EncodeDate(Int(a, 0), Int(a, 1), Int(a, 2))); });
  Function(u, "function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
           [](TfsArgs& a) { return ScriptValue::DateTime(EncodeTime(Int(a, 0), Int(a, 1), Int(a, 2), Int(a, 3))); });
  Function(u, "procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)", [](TfsArgs& a) {
    DateParts p = Decode(a[0].AsFloat());
    // Results go back through the var arguments in declaration order.
    a[1] = ScriptValue(p.year);
    a[2] = ScriptValue(p.month);
    a[3] = ScriptValue(p.day);
    return ScriptValue();
  });
  Function(u, "procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)", [](TfsArgs& a) {
    DateParts p = Decode(a[0].AsFloat());
    a[1] = ScriptValue(p.hour);
    a[2] = ScriptValue(p.minute);
    a[3] = ScriptValue(p.second);
    a[4] = ScriptValue(p.ms);
    return ScriptValue();
  });
  // 1 is Sunday, following Decode.
  Function(u, "function DayOfWeek(Date: TDateTime): Integer", [](TfsArgs& a) { return ScriptValue(Decode(a[0].AsFloat()).dayOfWeek); });
  // Uses fixed day.month.year and hour:minutes:seconds layouts, built by FormatDateTimeText.
  Function(u, "function DateToStr(Date: TDateTime): string",
           [](TfsArgs& a) { return ScriptValue(FormatDateTimeText("d.m.yyyy", a[0].AsFloat())); });
  Function(u, "function TimeToStr(Time: TDateTime): string",
           [](TfsArgs& a) { return ScriptValue(FormatDateTimeText("h:nn:ss", a[0].AsFloat())); });
  Function(u, "function DateTimeToStr(DateTime: TDateTime): string",
           [](TfsArgs& a) { return ScriptValue(ScriptDateTimeText(a[0].AsFloat())); });
  Function(u, "function FormatDateTime(Format: string; DateTime: TDateTime): string",
           [](TfsArgs& a) { return ScriptValue(FormatDateTimeText(Str(a, 0), a[1].AsFloat())); });
  // Any time part is parsed too, then floored away.
  Function(u, "function StrToDate(S: string): TDateTime", [](TfsArgs& a) { return ScriptValue::DateTime(std::floor(ParseDateTime(Str(a, 0)))); });
  Function(u, "function StrToDateTime(S: string): TDateTime", [](TfsArgs& a) { return ScriptValue::DateTime(ParseDateTime(Str(a, 0))); });
  // Adds whole days and keeps the time fraction.
  Function(u, "function IncDay(Date: TDateTime; Days: Integer = 1): TDateTime",
           [](TfsArgs& a) { return ScriptValue::DateTime(a[0].AsFloat() + static_cast<double>(Int(a, 1))); });
}

// --- classes ---

template <typename T>
T& Self(void* instance) {
  // The instance pointer is a ScriptObject* and is cast down without a check, so it must really
  // point to a T.
  return *static_cast<T*>(static_cast<ScriptObject*>(instance));
}

ScriptValue None() { return ScriptValue(); }

void RegisterClasses(TfsScript& u) {
  auto object = u.AddClass("TObject", "");
  // Calling this constructor always raises, naming the class the script tried to create.
  object->AddConstructor("constructor Create", [](const TfsClassInfo* cls, TfsArgs&) -> void* {
    throw Exception("Class " + cls->name + " cannot be created by a script");
  });
  u.AddClass("TPersistent", "TObject");
  u.AddClass("TComponent", "TPersistent");

  auto strings = u.AddClass("TStrings", "TPersistent");
  strings->engineObjects = true;
  // destroy deletes the object through its ScriptObject base pointer.
  strings->destroy = [](void* p) { delete static_cast<ScriptObject*>(p); };
  // S casts without a check and uses only the base list. TStringList members use L instead.
  auto S = [](void* p) -> TScriptStrings& { return Self<TScriptStrings>(p); };
  strings->AddMethod("function Add(S: string): Integer",
                     [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) { return ScriptValue(int64_t{S(p).Add(Str(a, 0))}); });
  strings->AddMethod("procedure Insert(Index: Integer; S: string)", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    S(p).Insert(static_cast<int>(a[0].AsInteger()), Str(a, 1));
    return None();
  });
  strings->AddMethod("procedure Clear", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) {
    S(p).Clear();
    return None();
  });
  strings->AddMethod("procedure Delete(Index: Integer)", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    S(p).Delete(a[0].AsInteger());
    return None();
  });
  strings->AddMethod("function IndexOf(S: string): Integer",
                     [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) { return ScriptValue(int64_t{S(p).IndexOf(Str(a, 0))}); });
  strings->AddMethod("function IndexOfName(Name: string): Integer", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    return ScriptValue(int64_t{S(p).IndexOfName(Str(a, 0))});
  });
  strings->AddMethod("procedure Assign(Source: TPersistent)", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    // When Object yields no list, the target is cleared rather than left unchanged.
    TScriptStrings* source = a.Object<TScriptStrings>(0, "TStrings");
    if (!source) S(p).Clear();
    else S(p).Assign(*source);
    return None();
  });
  strings->AddMethod("procedure AddStrings(Strings: TScriptStrings)", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    if (TScriptStrings* source = a.Object<TScriptStrings>(0, "TStrings")) S(p).AddStrings(*source);
    return None();
  });
  strings->AddMethod("procedure Exchange(Index1, Index2: Integer)", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    TScriptStrings& list = S(p);
    int i = a[0].AsInteger(), j = a[1].AsInteger();
    // Both indexes are checked before the swap, so a bad pair changes nothing.
    list.CheckIndex(i);
    list.CheckIndex(j);
    std::swap(list.items[static_cast<size_t>(i)], list.items[static_cast<size_t>(j)]);
    return None();
  });
  strings->AddProperty("Count", "Integer",
                       [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(int64_t{S(p).Count()}); });
  strings->AddProperty(
      "Text", "string", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(S(p).Text()); },
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) { S(p).SetText(v.AsString()); });
  strings->AddProperty(
      "CommaText", "string", [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(S(p).CommaText()); },
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) { S(p).SetCommaText(v.AsString()); });
  strings->AddIndexProperty(
      "Strings", "Integer", "string",
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& i) { return ScriptValue(S(p).Get(i[0].AsInteger())); },
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& i, const ScriptValue& v) { S(p).Put(i[0].AsInteger(), v.AsString()); },
      true);
  strings->AddIndexProperty(
      "Names", "Integer", "string",
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& i) { return ScriptValue(S(p).Name(i[0].AsInteger())); });
  // Assigning an empty string through Values deletes the entry.
  strings->AddIndexProperty(
      "Values", "string", "string",
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& i) { return ScriptValue(S(p).Value(i[0].AsString())); },
      [S](void* p, const TfsClassInfo*, const std::string&, TfsArgs& i, const ScriptValue& v) { S(p).SetValue(i[0].AsString(), v.AsString()); });

  auto list = u.AddClass("TStringList", "TStrings");
  // Checked with dynamic_cast, so a plain TStrings object, such as a dataset's SQL list, raises
  // EInvalidCast for TStringList members.
  auto L = [](void* p) -> TScriptStringList& {
    auto* l = dynamic_cast<TScriptStringList*>(static_cast<ScriptObject*>(p));
    if (!l) throw EInvalidCast("Invalid class typecast");
    return *l;
  };
  list->AddConstructor("constructor Create", [](const TfsClassInfo*, TfsArgs&) -> void* {
    return static_cast<ScriptObject*>(new TScriptStringList);
  });
  list->AddMethod("procedure Sort", [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) {
    L(p).Sort();
    return None();
  });
  list->AddMethod("function Find(S: string; var Index: Integer): Boolean", [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs& a) {
    int index = 0;
    bool found = L(p).Find(Str(a, 0), index);
    // Index is written back whether or not the string was found, giving the insertion point on a
    // miss.
    a[1] = ScriptValue(int64_t{index});
    return ScriptValue(found);
  });
  list->AddProperty(
      "Sorted", "Boolean", [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(L(p).sorted); },
      [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) { L(p).SetSorted(v.AsBoolean()); });
  list->AddProperty(
      "CaseSensitive", "Boolean", [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(L(p).caseSensitive); },
      [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) { L(p).caseSensitive = v.AsBoolean(); });
  list->AddProperty(
      "Duplicates", "TDuplicates",
      [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(static_cast<int64_t>(L(p).duplicates)); },
      [L](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) {
        int64_t d = v.AsInt64();
        // Only 0..2 are accepted, matching the order dupIgnore, dupAccept, dupError registered
        // below.
        if (d < 0 || d > 2) throw EConvertError("Invalid TDuplicates value");
        L(p).duplicates = static_cast<TDuplicates>(d);
      });
  u.AddEnum("TDuplicates", "dupIgnore, dupAccept, dupError");

  auto exception = u.AddClass("Exception", "TObject");
  exception->engineObjects = true;
  exception->destroy = [](void* p) { delete static_cast<ScriptObject*>(p); };
  auto E = [](void* p) -> ExceptionObject& { return Self<ExceptionObject>(p); };
  exception->AddConstructor("constructor Create(Msg: string)", [](const TfsClassInfo* cls, TfsArgs& a) -> void* {
    auto* e = new ExceptionObject;
    // Stores the class actually being constructed, so EConvertError.Create('x') records
    // EConvertError.
    e->className = cls->name;
    e->message = Str(a, 0);
    return static_cast<ScriptObject*>(e);
  });
  exception->AddConstructor("constructor CreateFmt(Msg: string; Args: array of const)", [](const TfsClassInfo* cls, TfsArgs& a) -> void* {
    std::vector<FormatArg> args = FormatArgs(a[1]);
    auto* e = new ExceptionObject;
    e->className = cls->name;
    // The message is formatted at construction, with the same argument rules as Format.
    e->message = FormatList(Str(a, 0), args);
    return static_cast<ScriptObject*>(e);
  });
  exception->AddProperty(
      "Message", "string", [E](void* p, const TfsClassInfo*, const std::string&, TfsArgs&) { return ScriptValue(E(p).message); },
      [E](void* p, const TfsClassInfo*, const std::string&, TfsArgs&, const ScriptValue& v) {
        E(p).message = v.AsString();
        E(p).original = nullptr;  // a changed message is raised as a new exception
      });
  // Subclasses with no members of their own; EVariantError derives from EConvertError.
  u.AddClass("EAbort", "Exception");
  u.AddClass("EConvertError", "Exception");
  u.AddClass("EVariantError", "EConvertError");
  u.AddClass("EInvalidCast", "Exception");
}

}  // namespace

void RegisterRuntimeLibrary(TfsScript& u) {
  RegisterTextFunctions(u);
  RegisterConversionFunctions(u);
  RegisterMathFunctions(u);
  RegisterDateFunctions(u);
  RegisterClasses(u);
  u.AddMethod(
      "procedure ShowMessage(Msg: Variant)",
      [&u](void*, const TfsClassInfo*, const std::string&, TfsArgs& a) {
        // Messages go to the script currently running when there is one, otherwise to u. u is
        // captured by reference, so it must outlive this registration.
        TfsScript* running = RunningScript();
        (running ? running : &u)->ShowMessage(a[0].AsString());
        return ScriptValue();
      },
      "ctDialogs");
}
