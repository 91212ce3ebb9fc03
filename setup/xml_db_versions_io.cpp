#include "setup/xml_db_versions.h"

#include <cstdlib>
#include <pugixml.hpp>
#include <string_view>

#include "platform/base/conversions.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "setup/text_file_lines.h"
#include "setup/xml_writer.h"

namespace {

// Format thresholds compared with FScriptVersion. From 2.0 the condition is a child element and
// items carry a signature; from 3.0 the minimum versions are kept.
const THDBVersion kVersion20("2.0.0.0");
const THDBVersion kVersion30("3.0.0.0");

// Puts the separator only between lines, so {"a","b"} joined by a newline gives two lines of text
// with no trailing break, and an empty list gives an empty string.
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
  // Only the first child of that name counts. A missing optional child comes back as a null node,
  // which callers test before reading it.
  pugi::xml_node child = node.child(name);
  if (!child && required) throw EXMLDBVersionsError(Format("XML node %s missing", name));
  return child;
}

// The text of an element: empty without content, else the value of its one text or CDATA node.
// Anything beside that node (another text or CDATA section, a comment, a processing instruction,
// an element) makes the element unreadable; whitespace-only text is not kept by the parser.
std::string NodeText(pugi::xml_node node) {
  const pugi::xml_node content = node.first_child();
  if (!content) return {};
  if (content != node.last_child() || (content.type() != pugi::node_pcdata && content.type() != pugi::node_cdata))
    throw EXMLDocError(Format("Element \"%s\" does not contain a single text node", node.name()));
  return content.value();
}

// The child is required: its absence throws EXMLDBVersionsError naming it, for example "XML node
// SQL_SCRIPT missing".
std::string GetChildText(pugi::xml_node node, const char* name) { return NodeText(FindChildNode(node, name, true)); }

// Only an absent child takes the fallback. A child that is present but holds unreadable content
// still throws from NodeText.
std::string GetChildTextDef(pugi::xml_node node, const char* name, const std::string& fallback) {
  pugi::xml_node child = FindChildNode(node, name, false);
  return child ? NodeText(child) : fallback;
}

std::string GetAttrTextDef(pugi::xml_node node, const char* name, const std::string& fallback) {
  pugi::xml_attribute attribute = node.attribute(name);
  // Only a missing attribute takes the fallback. An attribute that is present but empty returns
  // its empty value.
  return attribute ? std::string(attribute.value()) : fallback;
}

// A missing attribute reads as an empty string, so an item without VERSION or DESCRIPTION loads
// with those values empty rather than failing.
std::string GetAttrText(pugi::xml_node node, const char* name) { return GetAttrTextDef(node, name, {}); }

// Boolean texts as the platform converts them: "true"/"false" in any letter case, or a number
// (zero false, anything else true).
bool StrToBool(const std::string& text) {
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  if (auto number = TryStrToInt64(text)) return *number != 0;
  // A text that is not an integer may still count if, once trimmed, strtod consumes all of it. So
  // "0.0" is false and "1.5" is true, while "yes" stops strtod at its first letter and reaches the
  // EConvertError.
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
  // A present attribute with text StrToBool refuses throws instead of taking the fallback.
  return attribute ? StrToBool(attribute.value()) : fallback;
}

TDateTime GetAttrDateTime(pugi::xml_node node, const char* name) {
  // A missing date attribute throws, so the root and every item must carry CREATED_TIME and
  // MODIFIED_TIME.
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) throw EConvertError("Could not convert variant of type (Null) into type (Date)");
  return XMLStrToDateTime(attribute.value());
}

// Malformed version text throws from THDBVersion; the tests expect EConvertError for a root
// VERSION of "3.a".
THDBVersion VersionFromText(std::string_view text) { return THDBVersion(text); }

}  // namespace

// The reader and writer of items; a friend of the three classes.
class XMLDBVersionIO {
 public:
  // SaveItem and LoadItem handle one VERSION_ITEM element. SaveItems and LoadItems wrap them with
  // the list's XML state and its sorting.
  static void SaveItem(TXMLDBVersion& item, OutElement& parent);
  static void LoadItem(TXMLDBVersion& item, pugi::xml_node node);
  static void SaveItems(TXMLDBVersions& list, OutElement& root);
  static void LoadItems(TXMLDBVersions& list, pugi::xml_node root);
};

// --- Reading and writing -----------------------------------------------------------------------

void XMLDBVersionIO::SaveItem(TXMLDBVersion& item, OutElement& parent) {
  const THDBVersion& format = item.XMLDBScript().FScriptVersion;
  const bool from20 = format >= kVersion20;
  const bool from30 = format >= kVersion30;
  OutElement& element = parent.Child("VERSION_ITEM");
  element.SetAttribute("VERSION", item.VersionString());
  element.SetAttribute("CREATED_TIME", XMLDateTimeToStr(item.FCreateTime));
  element.SetAttribute("MODIFIED_TIME", XMLDateTimeToStr(item.FModifiedTime));
  // Format 2 and later put the condition in a child element so it may hold any text; format 1
  // keeps it as an attribute.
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
  // The description is written both as an attribute and as a child element, but LoadItem reads
  // only the attribute.
  element.SetAttribute("DESCRIPTION", item.FDescription);
  OutElement& description = element.Child("DESCRIPTION");
  description.hasText = true;
  description.text = item.FDescription;
  element.SetAttribute("ENABLED", item.FEnabled ? "true" : "false");
  element.SetAttribute("SCRIPT_LANGUAGE", item.FScriptLanguage);
  std::string cdata;
  // Every line ends with CRLF, the last included. {"a","b"} becomes "a\r\nb\r\n", which
  // SplitTextLines turns back into the same two lines when reading.
  for (const std::string& line : item.FScript) cdata += line + "\r\n";
  if (from20) {
    // The signature is created while saving, once per item; the write test counts two handler
    // calls for two items.
    item.CreateSignature();
    OutElement& signature = element.Child("SIGNATURE");
    signature.hasText = true;
    signature.text = item.FSignature;
  }
  // SQL_SCRIPT is added last, after the signature. A script containing the CDATA end is rendered
  // by WriteElement as escaped text, as a test below shows.
  OutElement& script = element.Child("SQL_SCRIPT");
  script.hasCData = true;
  script.cdata = std::move(cdata);
}

void XMLDBVersionIO::LoadItem(TXMLDBVersion& item, pugi::xml_node node) {
  // FScriptVersion is set from the root's VERSION attribute before LoadItems runs, so every item
  // is read by the same format.
  const THDBVersion& format = item.XMLDBScript().FScriptVersion;
  const bool from20 = format >= kVersion20;
  const bool from30 = format >= kVersion30;
  // A version already present in the list throws here, before any other value of the item is read.
  item.SetVersionString(GetAttrText(node, "VERSION"));
  item.FCreateTime = GetAttrDateTime(node, "CREATED_TIME");
  item.FModifiedTime = GetAttrDateTime(node, "MODIFIED_TIME");
  // From format 2 only the child is read and the attribute is ignored; format 1 does the reverse,
  // so a child SQL_CONDITION in a format 1 document is never read.
  item.FCondition = from20 ? GetChildTextDef(node, "SQL_CONDITION", {}) : GetAttrText(node, "SQL_CONDITION");
  item.FDescription = GetAttrText(node, "DESCRIPTION");
  // Absent attributes default to enabled and to the SQL language. A freshly added item has an
  // empty language instead.
  item.FEnabled = GetAttrBoolDef(node, "ENABLED", true);
  item.FScriptLanguage = GetAttrTextDef(node, "SCRIPT_LANGUAGE", "SQL");
  // SQL_SCRIPT is required. Without it, this throws after the item was added, and LoadItems
  // removes the item again.
  item.FScript = SplitTextLines(GetChildText(node, "SQL_SCRIPT"));
  if (from20) {
    item.FSignature = GetChildTextDef(node, "SIGNATURE", {});
    // A failed check goes through the script's Error, naming the version. The resulting exception
    // ends the whole load.
    if (!item.CheckSignature())
      item.XMLDBScript().Error(Format("Nesouhlasí podpis verze %s", item.VersionString()));
  }
  // Below format 3.0 the minimums are cleared, even when the attributes are present.
  item.SetMinServerVersion(from30 ? GetAttrText(node, "MIN_SERVER_VERSION") : std::string());
  item.SetMinDBVersion(from30 ? GetAttrText(node, "MIN_DV_VERSION") : std::string());
}

void XMLDBVersionIO::SaveItems(TXMLDBVersions& list, OutElement& root) {
  // A modified list marks each of its items modified before they are written.
  if (list.Modified()) list.SetItemsModified(true);
  struct StateGuard {
    TXMLDBVersions& list;
    ~StateGuard() { list.FXMLState = xvsReady; }
  } guard{list};
  // The state is set before sorting, so a throw from Sort or SaveItem still ends in xvsReady
  // through the guard.
  list.FXMLState = xvsSaving;
  // Sorting makes the items appear in ascending version order in the output.
  list.Sort();
  for (auto& item : list.items_) SaveItem(*item, root);
}

void XMLDBVersionIO::LoadItems(TXMLDBVersions& list, pugi::xml_node root) {
  // Also after a failure the list holds the items read before it, in ascending order.
  struct StateGuard {
    TXMLDBVersions& list;
    ~StateGuard() {
      list.FXMLState = xvsReady;
      // The set of versions read lasts only for one load; the guard empties it on success and on
      // failure alike.
      list.loadedVersions_.clear();
      list.Sort();
    }
  } guard{list};
  list.loadedVersions_.clear();
  list.FXMLState = xvsLoading;
  // Only elements named exactly VERSION_ITEM are read. Comments, other elements and a lowercase
  // version_item are skipped.
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element || std::string_view(child.name()) != "VERSION_ITEM") continue;
    TXMLDBVersion& item = list.Add();
    try {
      LoadItem(item, child);
    } catch (...) {
      // A failure inside LoadItem, such as a duplicate version, a bad date or a failed signature,
      // removes the half-read item before the exception goes on. The list then holds only complete
      // items.
      list.Delete(item.Index());
      throw;
    }
    // The version is recorded only once the item has been read completely.
    list.loadedVersions_.insert(item.FVersion.Version);
  }
}

// --- TXMLDBScript ------------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseScriptFileTooLarge(const std::string& fileName, uint64_t size) {
  throw EXMLDBVersionsError(Format("Skript verzí databáze \"%s\" je příliš velký: %d bajtů, nejvýše %d (64 MiB)",
                                   fileName, static_cast<int64_t>(size),
                                   static_cast<int64_t>(kMaxXMLDBScriptFileBytes)));
}

}  // namespace

void TXMLDBScript::LoadFromFile(const std::string& FileName) {
  std::string bytes;
  try {
    // An oversized file is refused by its size before its content is read, and the error is
    // reworded to name the script file.
    bytes = ReadWholeFile(FileName, kMaxXMLDBScriptFileBytes);
  } catch (const EFileTooLarge& tooLarge) {
    RaiseScriptFileTooLarge(FileName, tooLarge.Size());
  }
  std::string text;
  try {
    // Decoding picks the encoding by byte order mark. The tests show UTF-8, UTF-16LE and UTF-16BE
    // marks, and CP1250 when there is no mark.
    text = DecodeTextFileBytes(bytes);
  } catch (const ETextFileEncodingError& broken) {
    // A document whose bytes break its encoding is not well formed: nothing of it is read.
    throw EXMLDocError(Format("Skript verzí databáze \"%s\" není text v kódování %s: chybný bajt na pozici %d",
                              FileName, broken.Encoding(), static_cast<int64_t>(broken.Offset())));
  }
  // The script changes only after the bytes decode, and the modified flag is cleared only once
  // SetXML has succeeded.
  SetXML(SplitTextLines(text));
  SetModified(false);
}

const TStrings& TXMLDBScript::XML() {
  // The lines are rebuilt on every call, so they always reflect the current items. This also
  // resets the format to 3.0.0.0.
  SaveToXML(FXML);
  return FXML;
}

void TXMLDBScript::SetXML(const TStrings& Value) {
  // FXML is replaced only after LoadFromXML succeeds; after a failure it keeps the previous lines.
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
  // The declaration ends with CRLF. WriteElement appends the root at depth 0, and the whole text
  // is then split back into lines.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  WriteElement(root, 0, text);
  AStrings = SplitTextLines(text);
}

void TXMLDBScript::LoadFromXML(const TStrings& AStrings) {
  // The lines are rejoined with LF before parsing, since the parser needs one buffer.
  const std::string text = JoinLines(AStrings, "\n");
  pugi::xml_document document;
  // Comments and processing instructions are nodes of the tree, so that an element holding one
  // beside its text is refused rather than read as if they were not there.
  const pugi::xml_parse_result parsed = document.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi, pugi::encoding_utf8);
  // A document that does not parse leaves the current items untouched, because the list is cleared
  // only after this check.
  if (!parsed)
    throw EXMLDocError(Format("%s (offset %d)", parsed.description(), static_cast<int64_t>(parsed.offset)));
  FVersions.Clear();
  pugi::xml_node root = document.document_element();
  if (!root) throw EXMLDocError("XML document has no root element");
  const pugi::xml_attribute version = root.attribute("VERSION");
  // A root without VERSION is read as format 1.0.0.0.
  FScriptVersion = version ? VersionFromText(version.value()) : THDBVersion("1.0.0.0");
  SetProjectName(GetAttrText(root, "PROJECT_NAME"));
  SetModifiedTime(GetAttrDateTime(root, "MODIFIED_TIME"));
  SetCreateTime(GetAttrDateTime(root, "CREATED_TIME"));
  SetDescription(GetAttrText(root, "DESCRIPTION"));
  // Root values are set before the items. A failure among the items leaves the root values already
  // replaced.
  XMLDBVersionIO::LoadItems(FVersions, root);
}
