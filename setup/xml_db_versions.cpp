#include "setup/xml_db_versions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <pugixml.hpp>

#include "common/locale_correct.h"
#include "platform/base/conversions.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/text_encoding.h"

namespace {

const THDBVersion kVersion20("2.0.0.0");
const THDBVersion kVersion30("3.0.0.0");

// --- A small serializer for the fixed layout: two blanks per level, texts on the start tag's
// line, CDATA sections on a line of their own.
struct OutElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool hasText = false;
  std::string text;
  bool hasCData = false;
  std::string cdata;
  std::vector<OutElement> children;

  OutElement& Child(const std::string& childName) {
    children.push_back(OutElement{childName, {}, false, {}, false, {}, {}});
    return children.back();
  }
  void SetAttribute(const std::string& key, const std::string& value) {
    for (auto& [k, v] : attributes) {
      if (k == key) {
        v = value;
        return;
      }
    }
    attributes.emplace_back(key, value);
  }
};

std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
  return out;
}

// A CDATA section cannot hold "]]>": such text is split over two adjacent sections, which the
// reader joins again.
std::string CDataSections(std::string_view text) {
  std::string out = "<![CDATA[";
  size_t start = 0;
  for (size_t hit; (hit = text.find("]]>", start)) != std::string_view::npos; start = hit + 2) {
    out.append(text.substr(start, hit + 2 - start));
    out += "]]><![CDATA[";
  }
  out.append(text.substr(start));
  out += "]]>";
  return out;
}

void WriteElement(const OutElement& element, int level, std::string& out) {
  const std::string indent(static_cast<size_t>(level) * 2, ' ');
  out += indent + "<" + element.name;
  for (const auto& [key, value] : element.attributes) out += " " + key + "=\"" + Escape(value, true) + "\"";
  if (element.hasText) {
    out += ">" + Escape(element.text, false) + "</" + element.name + ">\r\n";
    return;
  }
  if (!element.hasCData && element.children.empty()) {
    out += "/>\r\n";
    return;
  }
  out += ">\r\n";
  if (element.hasCData) out += std::string(static_cast<size_t>(level + 1) * 2, ' ') + CDataSections(element.cdata) + "\r\n";
  for (const OutElement& child : element.children) WriteElement(child, level + 1, out);
  out += indent + "</" + element.name + ">\r\n";
}

std::string JoinLines(const TStrings& lines, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// --- Reading helpers over the parsed tree.
pugi::xml_node FindChildNode(pugi::xml_node node, const char* name, bool required) {
  pugi::xml_node child = node.child(name);
  if (!child && required) throw EXMLDBVersionsError(Format("XML node %s missing", name));
  return child;
}

std::string NodeText(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
      throw EXMLDocError(Format("Element \"%s\" does not contain a single text node", node.name()));
    text += child.value();
  }
  return text;
}

std::string GetChildText(pugi::xml_node node, const char* name) { return NodeText(FindChildNode(node, name, true)); }

std::string GetChildTextDef(pugi::xml_node node, const char* name, const std::string& fallback) {
  pugi::xml_node child = FindChildNode(node, name, false);
  return child ? NodeText(child) : fallback;
}

std::string GetAttrTextDef(pugi::xml_node node, const char* name, const std::string& fallback) {
  pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? std::string(attribute.value()) : fallback;
}

std::string GetAttrText(pugi::xml_node node, const char* name) { return GetAttrTextDef(node, name, {}); }

// Boolean texts as the platform converts them: "true"/"false" in any letter case, or a number
// (zero false, anything else true).
bool StrToBool(const std::string& text) {
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  if (auto number = TryStrToInt64(text)) return *number != 0;
  const std::string trimmed = Trim(text);
  if (!trimmed.empty()) {
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end && *end == '\0') return value != 0;
  }
  throw EConvertError(Format("'%s' is not a valid boolean value", text));
}

bool GetAttrBoolDef(pugi::xml_node node, const char* name, bool fallback) {
  pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? StrToBool(attribute.value()) : fallback;
}

TDateTime GetAttrDateTime(pugi::xml_node node, const char* name) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) throw EConvertError("Could not convert variant of type (Null) into type (Date)");
  return XMLStrToDateTime(attribute.value());
}

THDBVersion VersionFromText(std::string_view text) { return THDBVersion(text); }

// Reads unsigned digits at pos, skipping blanks before them; returns -1 when there are none.
int64_t ReadNumber(std::string_view text, size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const size_t start = pos;
  int64_t value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9)
    value = value * 10 + (text[pos++] - '0');
  return pos == start ? -1 : value;
}

bool Expect(std::string_view text, size_t& pos, char separator) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size() && text[pos] == separator) {
    ++pos;
    return true;
  }
  return false;
}

int ExpandTwoDigitYear(int64_t year, size_t digits) {
  if (digits > 2) return static_cast<int>(year);
  // A window of 50 years around the current year, as the platform's conversion does.
  int current, month, day, hour, minute, second, ms;
  DecodeDateTime(Now(), current, month, day, hour, minute, second, ms);
  int result = current / 100 * 100 + static_cast<int>(year);
  if (result > current + 50) result -= 100;
  if (result <= current - 50) result += 100;
  return result;
}

bool IsValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

// The reader and writer of items; a friend of the three classes.
class XMLDBVersionIO {
 public:
  static void SaveItem(TXMLDBVersion& item, OutElement& parent);
  static void LoadItem(TXMLDBVersion& item, pugi::xml_node node);
  static void SaveItems(TXMLDBVersions& list, OutElement& root);
  static void LoadItems(TXMLDBVersions& list, pugi::xml_node root);
};

// ---------------------------------------------------------------------------------------------

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, static_cast<int>(ms));
}

std::string XMLDateTimeToStr(TDateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  return Format("%.2d.%.2d.%.4d %.2d:%.2d:%.2d", day, month, year, hour, minute, second);
}

TDateTime XMLStrToDateTime(std::string_view text) {
  const auto fail = [&]() -> TDateTime {
    throw EConvertError(Format("'%s' is not a valid date and time", std::string(text)));
  };
  size_t pos = 0;
  const int64_t day = ReadNumber(text, pos);
  if (day < 0 || !Expect(text, pos, '.')) return fail();
  const int64_t month = ReadNumber(text, pos);
  if (month < 0 || !Expect(text, pos, '.')) return fail();
  const size_t yearStart = pos;
  const int64_t yearDigits = ReadNumber(text, pos);
  if (yearDigits < 0) return fail();
  size_t digits = pos - yearStart;
  while (digits > 0 && text[yearStart + (pos - yearStart - digits)] == ' ') --digits;
  const int year = ExpandTwoDigitYear(yearDigits, digits);
  int64_t hour = 0, minute = 0, second = 0;
  const size_t afterDate = pos;
  hour = ReadNumber(text, pos);
  if (hour >= 0) {
    if (!Expect(text, pos, ':')) return fail();
    minute = ReadNumber(text, pos);
    if (minute < 0) return fail();
    if (Expect(text, pos, ':')) {
      second = ReadNumber(text, pos);
      if (second < 0) return fail();
    }
  } else {
    pos = afterDate;
    hour = 0;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
  if (pos != text.size()) return fail();
  if (!IsValidDate(year, static_cast<int>(month), static_cast<int>(day)) || hour > 23 || minute > 59 || second > 59)
    return fail();
  return EncodeDateTime(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                        static_cast<int>(minute), static_cast<int>(second));
}

TStrings SplitTextLines(std::string_view text) {
  TStrings lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string DecodeTextFileBytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  const bool littleEndian = bytes.starts_with("\xFF\xFE");
  if (littleEndian || bytes.starts_with("\xFE\xFF")) {
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
      const auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
      wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return Utf16ToUtf8(wide);
  }
  return AnsiToUtf8(bytes);
}

// --- TXMLDBVersion -----------------------------------------------------------------------------

TXMLDBVersion::TXMLDBVersion(TXMLDBVersions& Collection) : collection_(Collection) {
  FVersion.Clear();
  if (collection_.FXMLState != xvsLoading) collection_.SetItemsModified(true);
  FModified = false;
  FCreateTime = Now();
  FModifiedTime = FCreateTime;
  FEnabled = true;
  // The default version: the highest other version with the minor part raised, or 1.0.0.0.
  if (collection_.Count() > 0) {
    collection_.Sort();
    THDBVersion highest = collection_.items_.back()->FVersion;
    highest.SetMinor(static_cast<uint16_t>(highest.Minor() + 1));
    FVersion.Version = highest.Version;
  } else {
    FVersion.Version = THDBVersion(1, 0, 0, 0).Version;
  }
}

TXMLDBVersion::~TXMLDBVersion() {
  if (!collection_.destroying_ && collection_.FXMLState != xvsLoading) collection_.SetItemsModified(true);
}

TXMLDBScript& TXMLDBVersion::XMLDBScript() const { return *collection_.FXMLDBScript; }

int TXMLDBVersion::Index() const {
  for (int i = 0; i < collection_.Count(); ++i)
    if (collection_.items_[static_cast<size_t>(i)].get() == this) return i;
  return -1;
}

std::string TXMLDBVersion::VersionString() const { return FormatVersion(FVersion, 4); }

void TXMLDBVersion::SetVersionString(std::string_view Value) {
  if (Value == VersionString()) return;
  SetVersion(Value.empty() ? THDBVersion() : THDBVersion(Value));
}

void TXMLDBVersion::SetVersion(const THDBVersion& Value) {
  if (Value == FVersion) return;
  if (collection_.FindVersion(Value))
    throw EXMLDBVersionsError(Format("Version %s allready exists", FormatVersion(Value, 4)));
  FVersion = Value;
  Changed();
  collection_.Sort();
}

void TXMLDBVersion::SetVersionMajor(int32_t Value) {
  if (Value == VersionMajor()) return;
  THDBVersion v = FVersion;
  v.SetMajor(static_cast<uint16_t>(Value));
  SetVersion(v);
}
void TXMLDBVersion::SetVersionMinor(int32_t Value) {
  if (Value == VersionMinor()) return;
  THDBVersion v = FVersion;
  v.SetMinor(static_cast<uint16_t>(Value));
  SetVersion(v);
}
void TXMLDBVersion::SetVersionRelease(int32_t Value) {
  if (Value == VersionRelease()) return;
  THDBVersion v = FVersion;
  v.SetRelease(static_cast<uint16_t>(Value));
  SetVersion(v);
}
void TXMLDBVersion::SetVersionBuild(int32_t Value) {
  if (Value == VersionBuild()) return;
  THDBVersion v = FVersion;
  v.SetBuild(static_cast<uint16_t>(Value));
  SetVersion(v);
}

void TXMLDBVersion::SetCondition(std::string_view Value) {
  if (Value == FCondition) return;
  FCondition = Value;
  Changed();
}
void TXMLDBVersion::SetScriptLanguage(std::string_view Value) {
  if (Value == FScriptLanguage) return;
  FScriptLanguage = Value;
  Changed();
}
void TXMLDBVersion::SetScript(const TStrings& Value) {
  if (Value == FScript) return;
  FScript = Value;
  Changed();
}
void TXMLDBVersion::SetDescription(std::string_view Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  Changed();
}
void TXMLDBVersion::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed();
}

namespace {
void SetCheckedVersionText(std::string& field, std::string_view Value) {
  if (Value == field) return;
  const std::string trimmed = Trim(Value);
  if (!trimmed.empty()) (void)THDBVersion::StrToVersion(trimmed);
  field = trimmed;
}
}  // namespace

void TXMLDBVersion::SetMinServerVersion(std::string_view Value) { SetCheckedVersionText(FMinServerVersion, Value); }
void TXMLDBVersion::SetMinDBVersion(std::string_view Value) { SetCheckedVersionText(FMinDBVersion, Value); }

void TXMLDBVersion::Changed() {
  MarkModified(true);
  if (collection_.FXMLDBScript) collection_.FXMLDBScript->DoVersionItemChanged(*this);
}

void TXMLDBVersion::MarkModified(bool AValue) {
  FModified = AValue;
  if (AValue) FModifiedTime = Now();
}

bool TXMLDBVersion::CreateSignature() {
  TXMLDBScript* script = collection_.FXMLDBScript;
  if (script && script->OnCreateSignature) return script->OnCreateSignature(*this, FSignature);
  return false;
}

bool TXMLDBVersion::CheckSignature() {
  TXMLDBScript* script = collection_.FXMLDBScript;
  if (!script || !script->OnCheckSignature) return true;
  bool isOK = true;
  script->OnCheckSignature(*this, FSignature, isOK);
  return isOK;
}

void TXMLDBVersion::AssignTo(TXMLDBVersion& Dest) const {
  if (&Dest == this) return;
  Dest.FVersion = FVersion;
  Dest.FCondition = FCondition;
  Dest.FScriptLanguage = FScriptLanguage;
  Dest.FScript = FScript;
  Dest.FSignature = FSignature;
  Dest.FCreateTime = FCreateTime;
  Dest.FModifiedTime = FModifiedTime;
  Dest.FDescription = FDescription;
  Dest.FEnabled = FEnabled;
  Dest.FModified = false;
  Dest.CreateSignature();
}

std::string TXMLDBVersion::GetDisplayName() const { return "Version " + VersionString(); }

// --- TXMLDBVersions ----------------------------------------------------------------------------

TXMLDBVersions::~TXMLDBVersions() {
  destroying_ = true;
  items_.clear();
}

TXMLDBVersion& TXMLDBVersions::Add() {
  // The item's constructor reads the list, so it is built before it joins the list.
  auto item = std::make_unique<TXMLDBVersion>(*this);
  items_.push_back(std::move(item));
  return *items_.back();
}

void TXMLDBVersions::Clear() {
  while (!items_.empty()) Delete(Count() - 1);
}

void TXMLDBVersions::Delete(int Index) {
  std::unique_ptr<TXMLDBVersion> item = std::move(items_.at(static_cast<size_t>(Index)));
  items_.erase(items_.begin() + Index);
  item.reset();
}

TXMLDBVersion* TXMLDBVersions::FindVersion(const THDBVersion& Value) const {
  for (const auto& item : items_)
    if (item->FVersion == Value) return item.get();
  return nullptr;
}

void TXMLDBVersions::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return a->FVersion < b->FVersion; });
}

TXMLDBVersion* TXMLDBVersions::FirstVersion() {
  if (items_.empty()) return nullptr;
  Sort();
  return items_.front().get();
}

TXMLDBVersion* TXMLDBVersions::LastVersion() {
  if (items_.empty()) return nullptr;
  Sort();
  return items_.back().get();
}

TXMLDBVersion* TXMLDBVersions::LastEnabledVersion() {
  if (items_.empty()) return nullptr;
  Sort();
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->FEnabled) return it->get();
  return nullptr;
}

std::string TXMLDBVersions::FirstUniqueVersionStr() {
  TXMLDBVersion* last = LastVersion();
  if (!last) return "1.0.0.0";
  const THDBVersion& v = last->FVersion;
  return FormatVersion(THDBVersion(v.Major(), v.Minor(), static_cast<uint16_t>(v.Release() + 1), 0), 4);
}

bool TXMLDBVersions::Modified() const {
  return std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->FModified; });
}

void TXMLDBVersions::SetItemsModified(bool AValue) {
  if (AValue) {
    if (FXMLDBScript) FXMLDBScript->SetModified(true);
    return;
  }
  for (auto& item : items_) item->MarkModified(false);
}

// --- Reading and writing -----------------------------------------------------------------------

void XMLDBVersionIO::SaveItem(TXMLDBVersion& item, OutElement& parent) {
  const THDBVersion& format = item.XMLDBScript().FScriptVersion;
  const bool from20 = format >= kVersion20;
  const bool from30 = format >= kVersion30;
  OutElement& element = parent.Child("VERSION_ITEM");
  element.SetAttribute("VERSION", item.VersionString());
  element.SetAttribute("CREATED_TIME", XMLDateTimeToStr(item.FCreateTime));
  element.SetAttribute("MODIFIED_TIME", XMLDateTimeToStr(item.FModifiedTime));
  if (from20) {
    OutElement& condition = element.Child("SQL_CONDITION");
    condition.hasText = true;
    condition.text = item.FCondition;
  } else {
    element.SetAttribute("SQL_CONDITION", item.FCondition);
  }
  if (from30) {
    element.SetAttribute("MIN_SERVER_VERSION", item.FMinServerVersion);
    element.SetAttribute("MIN_DV_VERSION", item.FMinDBVersion);
  }
  element.SetAttribute("DESCRIPTION", item.FDescription);
  OutElement& description = element.Child("DESCRIPTION");
  description.hasText = true;
  description.text = item.FDescription;
  element.SetAttribute("ENABLED", item.FEnabled ? "true" : "false");
  element.SetAttribute("SCRIPT_LANGUAGE", item.FScriptLanguage);
  std::string cdata;
  for (const std::string& line : item.FScript) cdata += line + "\r\n";
  if (from20) {
    item.CreateSignature();
    OutElement& signature = element.Child("SIGNATURE");
    signature.hasText = true;
    signature.text = item.FSignature;
  }
  OutElement& script = element.Child("SQL_SCRIPT");
  script.hasCData = true;
  script.cdata = std::move(cdata);
}

void XMLDBVersionIO::LoadItem(TXMLDBVersion& item, pugi::xml_node node) {
  const THDBVersion& format = item.XMLDBScript().FScriptVersion;
  const bool from20 = format >= kVersion20;
  const bool from30 = format >= kVersion30;
  item.SetVersionString(GetAttrText(node, "VERSION"));
  item.FCreateTime = GetAttrDateTime(node, "CREATED_TIME");
  item.FModifiedTime = GetAttrDateTime(node, "MODIFIED_TIME");
  item.FCondition = from20 ? GetChildTextDef(node, "SQL_CONDITION", {}) : GetAttrText(node, "SQL_CONDITION");
  item.FDescription = GetAttrText(node, "DESCRIPTION");
  item.FEnabled = GetAttrBoolDef(node, "ENABLED", true);
  item.FScriptLanguage = GetAttrTextDef(node, "SCRIPT_LANGUAGE", "SQL");
  item.FScript = SplitTextLines(GetChildText(node, "SQL_SCRIPT"));
  if (from20) {
    item.FSignature = GetChildTextDef(node, "SIGNATURE", {});
    if (!item.CheckSignature())
      item.XMLDBScript().Error(Format("Nesouhlasí podpis verze %s", item.VersionString()));
  }
  item.SetMinServerVersion(from30 ? GetAttrText(node, "MIN_SERVER_VERSION") : std::string());
  item.SetMinDBVersion(from30 ? GetAttrText(node, "MIN_DV_VERSION") : std::string());
}

void XMLDBVersionIO::SaveItems(TXMLDBVersions& list, OutElement& root) {
  if (list.Modified()) list.SetItemsModified(true);
  struct StateGuard {
    TXMLDBVersions& list;
    ~StateGuard() { list.FXMLState = xvsReady; }
  } guard{list};
  list.FXMLState = xvsSaving;
  list.Sort();
  for (auto& item : list.items_) SaveItem(*item, root);
}

void XMLDBVersionIO::LoadItems(TXMLDBVersions& list, pugi::xml_node root) {
  struct StateGuard {
    TXMLDBVersions& list;
    ~StateGuard() { list.FXMLState = xvsReady; }
  } guard{list};
  list.FXMLState = xvsLoading;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element || std::string_view(child.name()) != "VERSION_ITEM") continue;
    TXMLDBVersion& item = list.Add();
    try {
      LoadItem(item, child);
    } catch (...) {
      list.Delete(item.Index());
      throw;
    }
  }
  list.Sort();
}

// --- TXMLDBScript ------------------------------------------------------------------------------

TXMLDBScript::TXMLDBScript(std::string AName) : name_(std::move(AName)) {
  CorrectDateSeparator();
  NewScript();
}

TXMLDBScript::~TXMLDBScript() = default;

void TXMLDBScript::NewScript() {
  FScriptVersion = THDBVersion("3.0.0.0");
  SetProjectName({});
  SetModifiedTime(Now());
  SetCreateTime(Now());
  SetDescription({});
  FVersions.Clear();
  SetModified(false);
}

void TXMLDBScript::LoadFromFile(const std::string& FileName) {
  const TStrings lines = SplitTextLines(DecodeTextFileBytes(ReadWholeFile(FileName)));
  SetXML(lines);
  SetModified(false);
}

const TStrings& TXMLDBScript::XML() {
  SaveToXML(FXML);
  return FXML;
}

void TXMLDBScript::SetXML(const TStrings& Value) {
  LoadFromXML(Value);
  FXML = Value;
}

void TXMLDBScript::SaveToXML(TStrings& AStrings) {
  FScriptVersion = THDBVersion("3.0.0.0");
  OutElement root{"DATABASE_UPDATE", {}, false, {}, false, {}, {}};
  root.SetAttribute("VERSION", ScriptVersionStr());
  root.SetAttribute("PROJECT_NAME", FProjectName);
  root.SetAttribute("DESCRIPTION", FDescription);
  root.SetAttribute("CREATED_TIME", XMLDateTimeToStr(FCreateTime));
  root.SetAttribute("MODIFIED_TIME", XMLDateTimeToStr(FModifiedTime));
  XMLDBVersionIO::SaveItems(FVersions, root);
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  WriteElement(root, 0, text);
  AStrings = SplitTextLines(text);
}

void TXMLDBScript::LoadFromXML(const TStrings& AStrings) {
  const std::string text = JoinLines(AStrings, "\n");
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    throw EXMLDocError(Format("%s (offset %d)", parsed.description(), static_cast<int64_t>(parsed.offset)));
  FVersions.Clear();
  pugi::xml_node root = document.document_element();
  if (!root) throw EXMLDocError("XML document has no root element");
  const pugi::xml_attribute version = root.attribute("VERSION");
  FScriptVersion = version ? VersionFromText(version.value()) : THDBVersion("1.0.0.0");
  SetProjectName(GetAttrText(root, "PROJECT_NAME"));
  SetModifiedTime(GetAttrDateTime(root, "MODIFIED_TIME"));
  SetCreateTime(GetAttrDateTime(root, "CREATED_TIME"));
  SetDescription(GetAttrText(root, "DESCRIPTION"));
  XMLDBVersionIO::LoadItems(FVersions, root);
}

bool TXMLDBScript::Modified() const { return FModified || FVersions.Modified(); }

void TXMLDBScript::SetModified(bool Value) {
  FModified = Value;
  if (Value)
    FModifiedTime = Now();
  else
    FVersions.SetItemsModified(false);
}

void TXMLDBScript::SetProjectName(std::string_view Value) {
  if (Value == FProjectName) return;
  FProjectName = Value;
  FModified = true;
}

void TXMLDBScript::SetDescription(std::string_view Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  FModified = true;
}

void TXMLDBScript::SetCreateTime(TDateTime Value) {
  FCreateTime = Value;
  if (Value.Value > FModifiedTime.Value) FModifiedTime = Value;
}

void TXMLDBScript::DoVersionItemChanged(const TXMLDBVersion& AVersion) {
  if (OnVersionItemChanged && !IsUpdateLocked()) OnVersionItemChanged(*this, AVersion);
}

void TXMLDBScript::Error(std::string_view AText) const {
  throw EXMLDBVersionsError(Format("%s\r\n%s", name_, std::string(AText)));
}
