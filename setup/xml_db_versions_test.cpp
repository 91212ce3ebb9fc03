/*
 * Tests the versions script through its public calls: SetXML reading built documents, XML()
 * writing them, the list's default versions and modified flags, and LoadFromFile over temporary
 * files. Doc and Item assemble documents as lines with fixed time attributes, so each test varies
 * only what it is about. VersionsOf reduces the list to its version strings for comparison. Many
 * tests also check what a failure leaves behind: the items read before it, sorted, with XMLState
 * back at xvsReady.
 */
#include "setup/xml_db_versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/base/format.h"
#include "platform/base/text_encoding.h"
#include "setup/text_file_lines.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Both time attributes are required by the reader, so every root and item built here carries them.
constexpr const char* kTimes = R"(CREATED_TIME="22.12.2023 17:53:59" MODIFIED_TIME="23.12.2023 08:00:00")";

// A document with the given root attributes and item elements.
TStrings Doc(const std::string& rootAttributes, const std::string& items, const std::string& root = "DATABASE_UPDATE") {
  return SplitTextLines("<?xml version=\"1.0\"?>\n<" + root + " " + rootAttributes + " " + kTimes + ">\n" + items +
                        "</" + root + ">\n");
}

std::string Item(const std::string& version, const std::string& extraAttributes = "",
                 const std::string& children = "<SQL_SCRIPT><![CDATA[select 1 from rdb$database;\n]]></SQL_SCRIPT>") {
  // An empty version leaves out the VERSION attribute. It reads as an empty version string, which
  // comes out as 0.0.0.0.
  std::string versionAttr = version.empty() ? "" : "VERSION=\"" + version + "\" ";
  return "<VERSION_ITEM " + versionAttr + kTimes + " " + extraAttributes + ">" + children + "</VERSION_ITEM>\n";
}

std::vector<std::string> VersionsOf(const TXMLDBScript& script) {
  std::vector<std::string> result;
  for (int i = 0; i < script.Versions().Count(); ++i) result.push_back(script.Versions()[i].VersionString());
  return result;
}

TEST(XMLDBScriptRead, FormatOneTakesConditionFromAttributeAndIgnoresSignatureAndMinimums) {
  TXMLDBScript script("XMLDBScript1");
  int checks = 0;
  // The handler counts its calls and fails every check, so a count of zero shows that format 1
  // never checks signatures.
  script.OnCheckSignature = [&](TXMLDBVersion&, const std::string&, bool& ok) { ++checks, ok = false; };
  script.SetXML(Doc("", Item("1.5", R"(SQL_CONDITION="a=1" MIN_SERVER_VERSION="3.0" MIN_DV_VERSION="2.0")",
                             "<SQL_CONDITION>child</SQL_CONDITION><SIGNATURE>s</SIGNATURE>"
                             "<SQL_SCRIPT><![CDATA[x]]></SQL_SCRIPT>")));
  // A root without VERSION is read as format 1.0.0.0.
  EXPECT_EQ(script.ScriptVersionStr(), "1.0.0.0");
  ASSERT_EQ(script.Versions().Count(), 1);
  const TXMLDBVersion& item = script.Versions()[0];
  EXPECT_EQ(item.Condition(), "a=1");
  EXPECT_EQ(item.Signature(), "");
  EXPECT_EQ(item.MinServerVersion(), "");
  EXPECT_EQ(item.MinDBVersion(), "");
  EXPECT_EQ(checks, 0);
}

TEST(XMLDBScriptRead, FormatTwoTakesConditionFromChildAndChecksSignature) {
  TXMLDBScript script("XMLDBScript1");
  std::vector<std::string> seen;
  script.OnCheckSignature = [&](TXMLDBVersion&, const std::string& signature, bool& ok) {
    seen.push_back(signature);
    ok = true;
  };
  script.SetXML(Doc("VERSION=\"2.0\"", Item("1.5", R"(SQL_CONDITION="attr" MIN_SERVER_VERSION="3.0")",
                                            "<SQL_CONDITION>child</SQL_CONDITION><SIGNATURE>sig-1</SIGNATURE>"
                                            "<SQL_SCRIPT><![CDATA[x]]></SQL_SCRIPT>")));
  const TXMLDBVersion& item = script.Versions()[0];
  EXPECT_EQ(item.Condition(), "child");
  EXPECT_EQ(item.Signature(), "sig-1");
  // Format 2.0 is below 3.0, so the minimum version attribute is not read.
  EXPECT_EQ(item.MinServerVersion(), "");
  EXPECT_EQ(seen, std::vector<std::string>{"sig-1"});
}

TEST(XMLDBScriptRead, FailedSignatureNamesComponentAndVersion) {
  for (const char* format : {"2.0.0.0", "3.0.0.0"}) {
    TXMLDBScript script("XMLDBScript1");
    script.OnCheckSignature = [](TXMLDBVersion&, const std::string&, bool& ok) { ok = false; };
    // Every check fails. The message starts with the component name given to the constructor and a
    // CRLF, and names the first item only. The list ends empty because the failing item is
    // removed.
    const std::string message =
        MessageOf<Exception>([&] { script.SetXML(Doc(std::string("VERSION=\"") + format + "\"", Item("2.3") + Item("2.4"))); });
    EXPECT_EQ(message, "XMLDBScript1\r\nNesouhlasí podpis verze 2.3.0.0") << format;
    EXPECT_EQ(script.Versions().Count(), 0) << format;
  }
}

TEST(XMLDBScriptRead, ItemsComeOutAscendingAndDuplicatesFail) {
  TXMLDBScript script;
  // Items are given out of order and come back sorted ascending, each padded to four parts.
  script.SetXML(Doc("VERSION=\"3.0.0.0\"", Item("2.4") + Item("1.0.3") + Item("2.3.1") + Item("0.9")));
  EXPECT_EQ(VersionsOf(script), (std::vector<std::string>{"0.9.0.0", "1.0.3.0", "2.3.1.0", "2.4.0.0"}));

  TXMLDBScript duplicate;
  EXPECT_EQ(MessageOf<Exception>([&] { duplicate.SetXML(Doc("", Item("1.2") + Item("1.2.0.0"))); }),
            "Version 1.2.0.0 allready exists");
  EXPECT_EQ(VersionsOf(duplicate), std::vector<std::string>{"1.2.0.0"});
  EXPECT_EQ(duplicate.Versions().XMLState(), xvsReady);

  TXMLDBScript unnamed;
  unnamed.SetXML(Doc("", Item("")));
  EXPECT_EQ(VersionsOf(unnamed), std::vector<std::string>{"0.0.0.0"});
  EXPECT_EQ(MessageOf<Exception>([&] { unnamed.SetXML(Doc("", Item("") + Item(""))); }), "Version 0.0.0.0 allready exists");
}

TEST(XMLDBScriptRead, ScriptElementAndDefaults) {
  TXMLDBScript script;
  // An empty SQL_SCRIPT gives an empty script. A CDATA with CRLF line ends splits into three
  // lines, with no empty line after the last break.
  script.SetXML(Doc("", Item("1", "", "<SQL_SCRIPT></SQL_SCRIPT>") +
                            Item("2", "SCRIPT_LANGUAGE=\"PASCALSCRIPT\"",
                                 "<SQL_SCRIPT><![CDATA[begin\r\n  x := 1;\r\nend.\r\n]]></SQL_SCRIPT>")));
  EXPECT_TRUE(script.Versions()[0].Script().empty());
  EXPECT_EQ(script.Versions()[0].ScriptLanguage(), "SQL");
  EXPECT_TRUE(script.Versions()[0].Enabled());
  EXPECT_EQ(script.Versions()[1].Script(), (TStrings{"begin", "  x := 1;", "end."}));
  EXPECT_EQ(script.Versions()[1].ScriptLanguage(), "PASCALSCRIPT");
  // A freshly added item does not take the reader's SQL default.
  EXPECT_EQ(script.Versions().Add().ScriptLanguage(), "");

  // The second item lacks SQL_SCRIPT. The first, already read, stays in the list.
  EXPECT_EQ(MessageOf<Exception>([&] { script.SetXML(Doc("", Item("1") + Item("2", "", "<DESCRIPTION>d</DESCRIPTION>"))); }),
            "XML node SQL_SCRIPT missing");
  EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"1.0.0.0"});
  // An element inside SQL_SCRIPT is not text, so reading fails with some message.
  EXPECT_NE(MessageOf<Exception>([&] { script.SetXML(Doc("", Item("1", "", "<SQL_SCRIPT><a/></SQL_SCRIPT>"))); }), kNoError);
}

// The text of an element is its one text or CDATA node; whitespace-only text between nodes is
// not kept, anything else beside that node cannot be read.
TEST(XMLDBScriptRead, ScriptElementHoldsOneTextOrCDataNode) {
  const struct {
    const char* content;
    TStrings script;
  } accepted[] = {
      {"", {}},
      {"\n    <![CDATA[a;\r\nb;\r\n]]>\n  ", {"a;", "b;"}},
      {"select 'x &amp; y';", {"select 'x & y';"}},
  };
  for (const auto& c : accepted) {
    TXMLDBScript script;
    script.SetXML(Doc("", Item("1", "", std::string("<SQL_SCRIPT>") + c.content + "</SQL_SCRIPT>")));
    EXPECT_EQ(script.Versions()[0].Script(), c.script) << c.content;
  }
  const char* const refused[] = {
      "<![CDATA[a;]]><![CDATA[b;]]>",
      "a;<![CDATA[b;]]>",
      "<![CDATA[a;]]>b;",
      "<!-- first --><![CDATA[b;]]>",
      "<![CDATA[a;]]><!-- last -->",
      "<?step one?><![CDATA[b;]]>",
      "<a/>",
  };
  for (const char* content : refused) {
    TXMLDBScript script;
    EXPECT_EQ(
        MessageOf<Exception>([&] {
          // A valid item comes first, so each case also shows that the items read before the
          // failure survive.
          script.SetXML(Doc("", Item("1") + Item("2", "", std::string("<SQL_SCRIPT>") + content + "</SQL_SCRIPT>")));
        }),
        "Element \"SQL_SCRIPT\" does not contain a single text node")
        << content;
    EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"1.0.0.0"}) << content;
  }
}

// Reading many items: the failing item is the first one in document order, as when each item is
// checked against those before it, and the list holds the items before it, in ascending order.
TEST(XMLDBScriptRead, ManyItemsAndTheFirstFailureInDocumentOrder) {
  std::string items;
  std::vector<std::string> expected;
  // 3000 items in descending order; they must come back ascending.
  for (int i = 3000; i >= 1; --i) items += Item("1." + std::to_string(i));
  for (int i = 1; i <= 3000; ++i) expected.push_back("1." + std::to_string(i) + ".0.0");
  TXMLDBScript script;
  int checks = 0;
  script.OnCheckSignature = [&](TXMLDBVersion&, const std::string&, bool& ok) { ++checks, ok = true; };
  script.SetXML(Doc("VERSION=\"2.0\"", items));
  EXPECT_EQ(VersionsOf(script), expected);

  checks = 0;
  EXPECT_EQ(
      MessageOf<Exception>([&] {
        // A duplicate of 1.1500, an item whose ENABLED cannot be read, and a duplicate of 1.1 are
        // appended. Only the first of these in document order is reported.
        script.SetXML(Doc("VERSION=\"2.0\"", items + Item("1.1500.0") + Item("7", "ENABLED=\"yes\"") + Item("1.1")));
      }),
      "Version 1.1500.0.0 allready exists");
  // The list again holds the 3000 items read before the duplicate, sorted. The duplicate throws
  // before its signature is checked, so exactly 3000 checks ran.
  EXPECT_EQ(VersionsOf(script), expected);
  EXPECT_EQ(checks, 3000);  // the items after the duplicate are not read
  // In format 1 the unreadable ENABLED on the second item throws before the later duplicate "1" is
  // reached.
  EXPECT_THROW(script.SetXML(Doc("", Item("1") + Item("7", "ENABLED=\"yes\"") + Item("1"))), EConvertError);
  EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"1.0.0.0"});

  // A new item after reading still gets the highest version with the minor part raised.
  EXPECT_EQ(script.Versions().Add().VersionString(), "1.1.0.0");
}

TEST(XMLDBScriptRead, EnabledTexts) {
  const struct {
    const char* attribute;
    bool enabled;
  } cases[] = {{"", true},  {"ENABLED=\"true\"", true},   {"ENABLED=\"TRUE\"", true}, {"ENABLED=\"-1\"", true},
               {"ENABLED=\"2\"", true}, {"ENABLED=\"false\"", false}, {"ENABLED=\"0\"", false}};
  for (const auto& c : cases) {
    TXMLDBScript script;
    script.SetXML(Doc("", Item("1", c.attribute)));
    EXPECT_EQ(script.Versions()[0].Enabled(), c.enabled) << c.attribute;
  }
  TXMLDBScript script;
  EXPECT_THROW(script.SetXML(Doc("", Item("1", "ENABLED=\"yes\""))), EConvertError);
}

TEST(XMLDBScriptRead, MinimumVersionsAreTrimmedAndChecked) {
  TXMLDBScript script;
  // Minimum versions are trimmed, so text of spaces only becomes empty.
  script.SetXML(Doc("VERSION=\"3.0.0.0\"", Item("1", R"(MIN_SERVER_VERSION="  3.0.4 " MIN_DV_VERSION="   ")")));
  EXPECT_EQ(script.Versions()[0].MinServerVersion(), "3.0.4");
  EXPECT_EQ(script.Versions()[0].MinDBVersion(), "");
  // Text that is not a version is refused when read in format 3.0.
  EXPECT_THROW(script.SetXML(Doc("VERSION=\"3.0.0.0\"", Item("1", R"(MIN_SERVER_VERSION="3.x")"))), EConvertError);
}

TEST(XMLDBScriptRead, RootValuesOtherRootNamesAndSkippedChildren) {
  TXMLDBScript script;
  // A different root name, a comment, another element and a lowercase version_item are all
  // accepted or skipped; only VERSION_ITEM is loaded.
  script.SetXML(SplitTextLines(
      R"(<?xml version="1.0"?><UPDATES PROJECT_NAME="Varnex" DESCRIPTION="d" CREATED_TIME="24.12.2023 10:00:00" MODIFIED_TIME="23.12.2023 08:00:00">)"
      "<!-- a comment --><OTHER/><version_item VERSION=\"9\"/>" +
      Item("1") + "</UPDATES>"));
  EXPECT_EQ(script.ProjectName(), "Varnex");
  EXPECT_EQ(script.Description(), "d");
  EXPECT_EQ(script.CreateTime(), EncodeDateTime(2023, 12, 24, 10, 0, 0));
  // The document gives an earlier modification time than creation time, and it reads back equal to
  // the creation time. LoadFromXML sets the modification time first.
  EXPECT_EQ(script.ModifiedTime(), script.CreateTime());
  EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"1.0.0.0"});
}

TEST(XMLDBScriptRead, MalformedDocumentsFail) {
  TXMLDBScript script;
  // No lines, a declaration alone and an unclosed root fail as XML. A bad root date, an item
  // without its dates, and a bad format fail in conversion.
  EXPECT_THROW(script.SetXML({}), EXMLDocError);
  EXPECT_THROW(script.SetXML({"<?xml version=\"1.0\"?>"}), EXMLDocError);
  EXPECT_THROW(script.SetXML({"<DATABASE_UPDATE>"}), EXMLDocError);
  EXPECT_THROW(script.SetXML(SplitTextLines("<DATABASE_UPDATE CREATED_TIME=\"1.1.2020\"/>")), EConvertError);
  EXPECT_THROW(script.SetXML(Doc("", "<VERSION_ITEM VERSION=\"1\"><SQL_SCRIPT/></VERSION_ITEM>")), EConvertError);
  EXPECT_THROW(script.SetXML(Doc("VERSION=\"3.a\"", "")), EConvertError);
  EXPECT_EQ(script.Versions().XMLState(), xvsReady);
}

TEST(XMLDateTime, ReadsDayMonthYearAndTime) {
  // Day, month and year separated by dots, with a time that is optional and may omit seconds.
  EXPECT_EQ(XMLStrToDateTime("22.12.2023 17:53:59"), EncodeDateTime(2023, 12, 22, 17, 53, 59));
  EXPECT_EQ(XMLStrToDateTime("1. 2. 2024 7:05"), EncodeDateTime(2024, 2, 1, 7, 5, 0));
  EXPECT_EQ(XMLStrToDateTime("29.2.2024"), EncodeDateTime(2024, 2, 29));
  // ISO order, an impossible day, an hour out of range, trailing text and a month out of range are
  // all refused.
  for (const char* bad : {"", "2023-12-22", "30.2.2023", "1.1.2020 25:00", "1.1.2020 10:00 x", "1.13.2020"})
    EXPECT_THROW(XMLStrToDateTime(bad), EConvertError) << bad;
  // Writing pads each field to two digits, except the four-digit year.
  EXPECT_EQ(XMLDateTimeToStr(EncodeDateTime(2023, 1, 2, 3, 4, 5)), "02.01.2023 03:04:05");
}

TEST(XMLDBScriptWrite, EmptyDocumentIsTwoLines) {
  TXMLDBScript script;
  script.SetCreateTime(EncodeDateTime(2023, 12, 22, 17, 53, 59));
  script.SetModifiedTime(EncodeDateTime(2023, 12, 22, 17, 53, 59));
  // With no items the root is self-closing, so the whole document is two lines.
  EXPECT_EQ(script.XML(), (TStrings{R"(<?xml version="1.0" encoding="UTF-8"?>)",
                                    R"(<DATABASE_UPDATE VERSION="3.0.0.0" PROJECT_NAME="" DESCRIPTION="" )"
                                    R"(CREATED_TIME="22.12.2023 17:53:59" MODIFIED_TIME="22.12.2023 17:53:59"/>)"}));
}

TEST(XMLDBScriptWrite, OlderFormatIsWrittenAsFormatThreeAndReadsBack) {
  TXMLDBScript script;
  int created = 0;
  // The handler signs each item with its own version, so the reread below can compare signatures.
  script.OnCreateSignature = [&](TXMLDBVersion& item, std::string& signature) {
    signature = "sig " + item.VersionString();
    return ++created > 0;
  };
  script.SetXML(Doc("PROJECT_NAME=\"P &amp; Q\"",
                    Item("2.1", R"(SQL_CONDITION="x &lt; 1" DESCRIPTION="Nová &quot;verze&quot;" ENABLED="0")",
                         "<SQL_SCRIPT><![CDATA[update T set A = 'ž';\r\nselect '>';\r\n]]></SQL_SCRIPT>") +
                        Item("1.0")));
  const TStrings lines = script.XML();
  EXPECT_EQ(script.ScriptVersionStr(), "3.0.0.0");
  // Two items take eight lines each, plus the declaration, the root's open and close tags, and
  // further lines from the multi-line script.
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="UTF-8"?>)");
  EXPECT_TRUE(lines[1].starts_with(R"(<DATABASE_UPDATE VERSION="3.0.0.0" PROJECT_NAME="P &amp; Q" DESCRIPTION="")"));
  // Items are written in ascending order, so 1.0 comes first. The attribute order follows
  // SaveItem.
  EXPECT_EQ(lines[2], R"(  <VERSION_ITEM VERSION="1.0.0.0" CREATED_TIME="22.12.2023 17:53:59" )"
                      R"(MODIFIED_TIME="23.12.2023 08:00:00" MIN_SERVER_VERSION="" MIN_DV_VERSION="" )"
                      R"(DESCRIPTION="" ENABLED="true" SCRIPT_LANGUAGE="SQL">)");
  EXPECT_EQ(lines[3], "    <SQL_CONDITION></SQL_CONDITION>");
  EXPECT_EQ(lines[4], "    <DESCRIPTION></DESCRIPTION>");
  EXPECT_EQ(lines[5], "    <SIGNATURE>sig 1.0.0.0</SIGNATURE>");
  EXPECT_EQ(lines[6], "    <SQL_SCRIPT>");
  // The CDATA opens on an indented line, the script lines follow unindented, and "]]>" stands
  // alone because the script ends with a line break.
  EXPECT_EQ(lines[7], "      <![CDATA[select 1 from rdb$database;");
  EXPECT_EQ(lines[8], "]]>");
  EXPECT_EQ(lines[9], "    </SQL_SCRIPT>");
  EXPECT_EQ(lines[10], "  </VERSION_ITEM>");
  EXPECT_NE(lines[11].find(R"(DESCRIPTION="Nová &quot;verze&quot;" ENABLED="false")"), std::string::npos);
  EXPECT_EQ(lines[12], "    <SQL_CONDITION>x &lt; 1</SQL_CONDITION>");
  EXPECT_EQ(lines[16], "      <![CDATA[update T set A = 'ž';");
  EXPECT_EQ(lines[17], "select '>';");
  EXPECT_EQ(lines[21], "</DATABASE_UPDATE>");
  // One signature is created per saved item.
  EXPECT_EQ(created, 2);

  TXMLDBScript reread;
  reread.SetXML(lines);
  ASSERT_EQ(VersionsOf(reread), (std::vector<std::string>{"1.0.0.0", "2.1.0.0"}));
  const TXMLDBVersion& item = reread.Versions()[1];
  EXPECT_EQ(item.Condition(), "x < 1");
  EXPECT_EQ(item.Description(), "Nová \"verze\"");
  EXPECT_FALSE(item.Enabled());
  EXPECT_EQ(item.Script(), (TStrings{"update T set A = 'ž';", "select '>';"}));
  // The signature written by the handler reads back, since the rewritten document is format 3.0.
  EXPECT_EQ(item.Signature(), "sig 2.1.0.0");
  EXPECT_EQ(reread.ProjectName(), "P & Q");
}

// One CDATA section cannot hold "]]>", and an element of two sections cannot be read: a script
// holding it is written as escaped text, the element's one node, and reads back unchanged.
TEST(XMLDBScriptWrite, ScriptWithTheCDataEndIsWrittenAsTextAndReadsBack) {
  TXMLDBScript script;
  // This script contains the CDATA end, so it cannot be written as one CDATA section.
  script.Versions().Add().SetScript({"select ']]>' from T", "where A < 1;"});
  const TStrings lines = script.XML();
  ASSERT_EQ(lines.size(), 11u);
  // Each CR of a CRLF is escaped as a character reference, while the LF ends the output line.
  EXPECT_EQ(lines[6], "    <SQL_SCRIPT>select ']]&gt;' from T&#13;");
  EXPECT_EQ(lines[7], "where A &lt; 1;&#13;");
  EXPECT_EQ(lines[8], "</SQL_SCRIPT>");
  TXMLDBScript reread;
  reread.SetXML(lines);
  EXPECT_EQ(reread.Versions()[0].Script(), (TStrings{"select ']]>' from T", "where A < 1;"}));
}

TEST(XMLDBVersions, DefaultVersionsAndQueries) {
  TXMLDBScript script;
  TXMLDBVersions& list = script.Versions();
  EXPECT_EQ(list.FirstUniqueVersionStr(), "1.0.0.0");
  EXPECT_EQ(list.LastEnabledVersion(), nullptr);
  EXPECT_EQ(list.Add().VersionString(), "1.0.0.0");
  list[0].SetVersionString("2.3.4.5");
  EXPECT_EQ(list.FirstUniqueVersionStr(), "2.3.5.0");
  // Add raises the minor part of the highest version and keeps the rest, giving 2.4.4.5.
  EXPECT_EQ(list.Add().VersionString(), "2.4.4.5");
  list[1].SetVersionString("2.65535.0.0");
  // Raising the minor part of 2.65535.0.0 wraps it to 0, giving 2.0.0.0.
  EXPECT_EQ(list.Add().VersionString(), "2.0.0.0");
  EXPECT_EQ(list.LastVersion()->VersionString(), "2.65535.0.0");
  EXPECT_EQ(list.FirstVersion()->VersionString(), "2.0.0.0");
  list.LastVersion()->SetEnabled(false);
  EXPECT_EQ(list.LastEnabledVersion()->VersionString(), "2.3.4.5");
  for (int i = 0; i < list.Count(); ++i) list[i].SetEnabled(false);
  EXPECT_EQ(list.LastEnabledVersion(), nullptr);
  EXPECT_EQ(list[1].GetDisplayName(), "Version 2.3.4.5");
  // Setting a version another item holds throws and leaves the item's version unchanged.
  EXPECT_THROW(list[0].SetVersionString("2.3.4.5"), EXMLDBVersionsError);
  EXPECT_EQ(list[0].VersionString(), "2.0.0.0");
  list[0].SetVersionMinor(70000);
  // A minor part of 70000 is stored as 70000 - 65536 = 4464.
  EXPECT_NE(list.FindVersion(THDBVersion(2, 4464, 0, 0)), nullptr);
}

TEST(XMLDBVersions, ModifiedFlagsAndItemChangedEvent) {
  TXMLDBScript script;
  std::vector<std::string> changed;
  script.OnVersionItemChanged = [&](TXMLDBScript&, const TXMLDBVersion& v) { changed.push_back(v.VersionString()); };
  EXPECT_FALSE(script.Modified());
  TXMLDBVersion& item = script.Versions().Add();
  EXPECT_TRUE(script.Modified());
  // Adding an item marks the script modified, but not the new item itself.
  EXPECT_FALSE(item.Modified());
  script.SetModified(false);
  item.SetDescription("d");
  // Setting the same value twice raises the changed event only once.
  item.SetDescription("d");
  EXPECT_TRUE(item.Modified());
  EXPECT_TRUE(script.Modified());
  EXPECT_EQ(changed, std::vector<std::string>{"1.0.0.0"});
  script.SetModified(false);
  EXPECT_FALSE(item.Modified());
  item.SetMinServerVersion("3.0");
  // Changing a minimum version does not mark the script modified.
  EXPECT_FALSE(script.Modified());

  TXMLDBScript copy;
  TXMLDBVersion& target = copy.Versions().Add();
  // AssignTo copies the description but not the minimum version, and leaves the target unmodified.
  item.AssignTo(target);
  EXPECT_EQ(target.Description(), "d");
  EXPECT_EQ(target.MinServerVersion(), "");
  EXPECT_FALSE(target.Modified());
}

TEST(XMLDBScriptFile, LoadFromFileDecodesByByteOrderMarkAndClearsFlags) {
  TempDir dir;
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<DATABASE_UPDATE DESCRIPTION=\"Číslo\" " +
      std::string(kTimes) + ">\r\n" + Item("1") + Item("2") + "</DATABASE_UPDATE>\r\n";
  // The UTF-16 files are built by hand, each prefixed with its byte order mark.
  std::u16string wide = Utf8ToUtf16(text);
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (char16_t c : wide) {
    le += static_cast<char>(c & 0xFF), le += static_cast<char>(c >> 8);
    be += static_cast<char>(c >> 8), be += static_cast<char>(c & 0xFF);
  }
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"utf8.xml", "\xEF\xBB\xBF" + text}, {"le.xml", le}, {"be.xml", be}, {"ansi.xml", Utf8ToAnsi(text)}};
  for (const auto& f : files) {
    WriteFileBytes(dir.file(f.name), f.bytes);
    TXMLDBScript script;
    script.LoadFromFile(dir.file(f.name));
    EXPECT_EQ(script.Description(), "Číslo") << f.name;
    EXPECT_EQ(script.Versions().Count(), 2) << f.name;
    // Loading clears the modified flags of the script and of its items.
    EXPECT_FALSE(script.Modified()) << f.name;
    EXPECT_FALSE(script.Versions()[1].Modified()) << f.name;
  }
  TXMLDBScript script;
  EXPECT_THROW(script.LoadFromFile(dir.file("missing.xml")), EOSError);
}

// Bytes that break the file's encoding refuse the whole file, naming it and the offset of the
// first bad byte; the script keeps what it held.
TEST(XMLDBScriptFile, BytesThatBreakTheEncodingAreRefusedNamingTheOffset) {
  TempDir dir;
  const std::string head = "<?xml version=\"1.0\"?>\n<DATABASE_UPDATE " + std::string(kTimes) + ">\n";
  const std::string tail = Item("7") + "</DATABASE_UPDATE>\n";
  const auto utf16 = [](const std::u16string& units, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : units) {
      const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      bytes += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
  };
  const std::u16string wideHead = Utf8ToUtf16(head);
  const struct {
    const char* name;
    std::string bytes;
    std::string encoding;
    size_t offset;
  } cases[] = {
      // CP1250 letters behind a UTF-8 mark: "Č" is 0xC8, which would start a two-byte sequence.
      {"cp1250-in-utf8.xml", "\xEF\xBB\xBF" + head + "<!-- \xC8\xEDslo -->" + tail, "UTF-8", 3 + head.size() + 5},
      {"lone-surrogate-le.xml", utf16(wideHead + u"\xD800" + Utf8ToUtf16(tail), true), "UTF-16LE",
       2 + 2 * wideHead.size()},
      {"low-surrogate-first-be.xml", utf16(wideHead + u"\xDC00\xD800" + Utf8ToUtf16(tail), false), "UTF-16BE",
       2 + 2 * wideHead.size()},
      {"odd-last-byte.xml", utf16(Utf8ToUtf16(head + tail), true) + "x", "UTF-16LE",
       2 + 2 * Utf8ToUtf16(head + tail).size()},
      // 0x98 is undefined in CP1250, the code page of a file without a mark.
      {"undefined-in-cp1250.xml", head + "<!-- \x98 -->" + tail, "CP1250", head.size() + 5},
  };
  for (const auto& c : cases) {
    const std::string file = dir.file(c.name);
    WriteFileBytes(file, c.bytes);
    TXMLDBScript script;
    // Each script is preloaded with one item, so the test can check that a refused file leaves it
    // unchanged.
    script.SetXML(Doc("", Item("1")));
    EXPECT_EQ(MessageOf<EXMLDocError>([&] { script.LoadFromFile(file); }),
              Format("Skript verzí databáze \"%s\" není text v kódování %s: chybný bajt na pozici %d", file,
                     c.encoding, static_cast<int64_t>(c.offset)))
        << c.name;
    EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"1.0.0.0"}) << c.name;
  }
  // A surrogate pair is one character, not a fault.
  WriteFileBytes(dir.file("pair.xml"), utf16(wideHead + u"<!-- \xD83D\xDE00 -->" + Utf8ToUtf16(tail), true));
  TXMLDBScript script;
  script.LoadFromFile(dir.file("pair.xml"));
  EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"7.0.0.0"});
}

// A file over the bound is refused by its size, before it is read (the sparse file below would
// otherwise fail as malformed XML).
TEST(XMLDBScriptFile, FileOverTheBoundIsRefusedBeforeReading) {
  TempDir dir;
  const std::string file = dir.file("huge.xml");
  WriteFileBytes(file, "");
  // The file is sparse and one byte over the bound, so its size alone must cause the refusal.
  std::filesystem::resize_file(file, kMaxXMLDBScriptFileBytes + 1);
  TXMLDBScript script;
  script.SetXML(Doc("", Item("1")));
  EXPECT_EQ(MessageOf<Exception>([&] { script.LoadFromFile(file); }),
            "Skript verzí databáze \"" + file + "\" je příliš velký: 67108865 bajtů, nejvýše 67108864 (64 MiB)");
  EXPECT_EQ(VersionsOf(script), std::vector<std::string>{"1.0.0.0"});
}

}  // namespace
