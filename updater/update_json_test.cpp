/*
 * Checks how the update description is read and written, using hand-built JSON texts. Description
 * builds a complete valid text that each test changes by appending pairs or swapping one value.
 * ErrorOf returns the message of the Exception a read raises, or "" when the read succeeds. The
 * reading tests cover key order, ignored keys, escapes, value kinds, duplicates and failures; the
 * writing tests cover the line layout, a round trip and appending to existing content.
 */
#include "updater/update_json.h"

#include <gtest/gtest.h>

namespace {

// A complete description; `extraPairs` are appended after its eight pairs, `version` is the raw
// JSON value of "mxVersion".
std::string Description(const std::string& extraPairs = "", const std::string& version = "\"1.2.3.4\"") {
  return "{\"copyright\":\"(c) X\",\"mxAuthor\":\"Autor\",\"mxDownload\":\"http://h/i.exe\","
         "\"mxClientSideName\":\"setup.exe\",\"mxEmail\":\"a@b.cz\",\"mxProduct\":\"Produkt\","
         "\"mxVersion\":" + version + ",\"mxVersionDB\":\"2.3.0.0\"" + extraPairs + "}";
}

std::string ErrorOf(const std::string& text) {
  THUpdateJSONObject info;
  try {
    info.LoadFromJSONStr(text);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(UpdateJSONRead, FillsEveryFieldFromAnyOrder) {
  THUpdateJSONObject info;
  info.LoadFromJSONStr(
      "{\"mxVersionDB\":\"2.3\",\"other\":[1,2],\"mxProduct\":\"Varnex \\u010cR\",\"mxVersion\":\"1.5\","
      "\"mxEmail\":\"e\",\"mxClientSideName\":\"dir\\\\setup.exe\",\"mxDownload\":\"u\",\"mxAuthor\":\" a \","
      "\"copyright\":\"c\"}");
  EXPECT_EQ(info.Copyright, "c");
  EXPECT_EQ(info.Author, " a ");  // not trimmed
  EXPECT_EQ(info.InstallURL, "u");
  EXPECT_EQ(info.ClientFileName, "dir\\setup.exe");
  EXPECT_EQ(info.AuthorEmail, "e");
  EXPECT_EQ(info.ProductName, "Varnex ČR");
  EXPECT_EQ(VersionToStr(info.Version), "1.5.0.0");
  EXPECT_EQ(info.Version.i, 1);
  EXPECT_EQ(VersionToStr(info.VersionDb), "2.3.0.0");
}

TEST(UpdateJSONRead, ValueTextOfEveryKind) {
  struct Case {
    std::string json;  // value of "mxProduct"
    std::string text;
  } cases[] = {
      {"\"a\\\"b\"", "a\"b"}, {"12", "12"},      {"1.50", "1.50"}, {"1e3", "1e3"},
      {"-7", "-7"},           {"true", "true"}, {"false", "false"}, {"null", "null"},
      {"[1,2]", ""},          {"{\"x\":1}", ""},
  };
  for (const Case& c : cases) {
    THUpdateJSONObject info;
    // The appended "zz" pair sits after the eight, so the offset of "Produkt" found in the plain
    // text is the same in the longer one; its 9 characters, quotes included, are swapped for the
    // raw JSON of the case, so for example -7 gives the product text "-7".
    info.LoadFromJSONStr(Description(",\"zz\":0").replace(Description().find("\"Produkt\""), 9, c.json));
    EXPECT_EQ(info.ProductName, c.text) << c.json;
  }
}

TEST(UpdateJSONRead, NumberVersionAndFirstDuplicateWins) {
  THUpdateJSONObject info;
  info.LoadFromJSONStr(Description(",\"mxProduct\":\"Second\",\"mxVersion\":\"9.9\"", "2"));
  EXPECT_EQ(VersionToStr(info.Version), "2.0.0.0");
  EXPECT_EQ(info.ProductName, "Produkt");
}

TEST(UpdateJSONRead, Failures) {
  std::string noDb = Description();
  // Cuts the whole mxVersionDB pair with its leading comma, so the text stays valid JSON with one
  // required key missing.
  noDb.replace(noDb.find(",\"mxVersionDB\""), std::string(",\"mxVersionDB\":\"2.3.0.0\"").size(), "");
  std::string wrongCase = Description();
  // The search for mxVersion followed by a quote matches only that key and not mxVersionDB, and
  // replacing its 9 letters keeps the closing quote; mxVersion is read before mxVersionDB, so it
  // is the key the error names.
  wrongCase.replace(wrongCase.find("mxVersion\""), 9, "MxVersion");
  EXPECT_EQ(ErrorOf(noDb), "Položka JSON \"mxVersionDB\" nenalezena");
  EXPECT_EQ(ErrorOf(wrongCase), "Položka JSON \"mxVersion\" nenalezena");
  EXPECT_EQ(ErrorOf("abc"), "Zadaná hodnota nemá formát JSON");
  EXPECT_EQ(ErrorOf(""), "Zadaná hodnota nemá formát JSON");
  EXPECT_EQ(ErrorOf("{\"copyright\":1,"), "Zadaná hodnota nemá formát JSON");
  for (const char* notObject : {"[]", "\"x\"", "5", "null"}) {
    THUpdateJSONObject info;
    EXPECT_THROW(info.LoadFromJSONStr(notObject), EInvalidCast) << notObject;
  }
  THUpdateJSONObject info;
  EXPECT_THROW(info.LoadFromJSONStr(Description("", "\"1.x\"")), EConvertError);
}

TEST(UpdateJSONRead, FieldsReadBeforeAFailureKeepTheirValues) {
  std::string noDb = Description();
  noDb.replace(noDb.find(",\"mxVersionDB\""), std::string(",\"mxVersionDB\":\"2.3.0.0\"").size(), "");
  THUpdateJSONObject info;
  info.VersionDb = THDBVersion(7, 0, 0, 0);
  EXPECT_THROW(info.LoadFromJSONStr(noDb), Exception);
  EXPECT_EQ(info.ProductName, "Produkt");
  EXPECT_EQ(VersionToStr(info.Version), "1.2.3.4");
  EXPECT_EQ(VersionToStr(info.VersionDb), "0.0.0.0");  // cleared at the start of the read
}

TEST(UpdateJSONWrite, ClearedDescriptionAsLines) {
  THUpdateJSONObject info;
  // A quote and a comma in a value check that the CR LF split falls only between pairs: the
  // escaped text holds a backslash-quote and a comma followed by a blank, never quote-comma-quote.
  info.ProductName = "P \"q\", r";
  const std::string text = info.SaveToJSONStr();
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t next; (next = text.find("\r\n", pos)) != std::string::npos; pos = next + 2)
    lines.push_back(text.substr(pos, next - pos));
  lines.push_back(text.substr(pos));
  ASSERT_EQ(lines.size(), 8u) << text;
  EXPECT_EQ(lines[0].rfind("{\"copyright\":", 0), 0u);
  EXPECT_EQ(lines[5], "\"mxProduct\":\"P \\\"q\\\", r\",");
  EXPECT_EQ(lines[6], "\"mxVersion\":\"0.0.0.0\",");
  EXPECT_EQ(lines[7], "\"mxVersionDB\":\"0.0.0.0\"}");
}

TEST(UpdateJSONWrite, RoundTripAndAppending) {
  THUpdateJSONObject info;
  info.LoadFromJSONStr(Description("", "\"3.1\""));
  // Non-ASCII text, a slash, a backslash and control characters must come through escaping and
  // parsing unchanged.
  info.ProductName = "Ú/\\\n\t";
  THUpdateJSONObject back;
  back.LoadFromJSONStr(info.SaveToJSONStr());
  EXPECT_EQ(back.SaveToJSONStr(), info.SaveToJSONStr());
  EXPECT_EQ(back.ProductName, info.ProductName);
  EXPECT_EQ(VersionToStr(back.Version), "3.1.0.0");

  // SaveToStrings and SaveToJSON both append: the existing line and pair keep index 0 and the
  // eight follow them.
  std::vector<std::string> lines = {"first"};
  info.SaveToStrings(lines);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], "copyright=(c) X");
  EXPECT_EQ(lines[7], "mxVersion=3.1.0.0");

  TJSONObject object;
  object.AddPair("before", "x");
  info.SaveToJSON(object);
  ASSERT_EQ(object.Pairs().size(), 9u);
  EXPECT_EQ(object.Pairs()[0].Name, "before");
  EXPECT_EQ(object.Pairs()[8].Name, "mxVersionDB");
}

}  // namespace
