/*
 * Unit tests for ParseSQLParams, AddWhere and the quoting helpers, each checked against exact
 * expected text. Markers and keywords are placed inside literals, quoted names and comments to
 * show they are left alone. Conditions are placed around subqueries, clause words, trailing
 * semicolons and line comments. The name and marker rules are rerun under several locales to show
 * that the thread's locale does not change them.
 */
#include "platform/fb/sql_parser.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

TEST(ParseSQLParams, MarkersOutsideLiteralsCommentsAndQuotedNames) {
  // ":no" appears inside a literal, a quoted name, a block comment and a line comment, and none of
  // these is a marker. Only :p_one, ? and :"Mixed" are.
  const TParsedSQL parsed = ParseSQLParams(
      "select ':no', \":no\" from T /* :no */ where A = :p_one -- :no\n and B = ? and C = :\"Mixed\"");
  EXPECT_EQ(parsed.Text, "select ':no', \":no\" from T /* :no */ where A = ? -- :no\n and B = ? and C = ?");
  ASSERT_EQ(parsed.ParamNames.size(), 3u);
  EXPECT_EQ(parsed.ParamNames[0], "P_ONE");
  // A positional "?" gets an empty name, keeping its place in the list.
  EXPECT_EQ(parsed.ParamNames[1], "");
  EXPECT_EQ(parsed.ParamNames[2], "Mixed");
}

TEST(ParseSQLParams, DoubledApostropheStaysInsideTheLiteral) {
  // The doubled apostrophe keeps ":b" inside the literal, so :X is the only marker.
  const TParsedSQL parsed = ParseSQLParams("select 'a'':b' from T where X = :X");
  EXPECT_EQ(parsed.Text, "select 'a'':b' from T where X = ?");
  EXPECT_EQ(parsed.ParamNames.size(), 1u);
}

struct AddWhereCase {
  const char* sql;
  const char* condition;
  const char* expected;
};

TEST(AddWhere, PlacesTheConditionInTheTopLevelSelect) {
  // The rows check that trailing blanks are trimmed, that an OR is kept grouped, that "where"
  // inside a literal or block comment and a subquery's WHERE are ignored, that a blank condition
  // changes nothing, and that the condition goes before a line comment.
  const AddWhereCase cases[] = {
      {"select Trim(RDB$RELATION_NAME) from RDB$RELATIONS ", "RDB$VIEW_BLR is null",
       "select Trim(RDB$RELATION_NAME) from RDB$RELATIONS where RDB$VIEW_BLR is null"},
      {"select A from T where X = 1", "Y = 2", "select A from T where (X = 1) and (Y = 2)"},
      {"select A from T where X = 1 or Z = 3 order by A", "Y = 2",
       "select A from T where (X = 1 or Z = 3) and (Y = 2) order by A"},
      {"select A, count(*) from T group by A", "B > 0", "select A, count(*) from T where B > 0 group by A"},
      {"select A from T order by A", "B = 'where'", "select A from T where B = 'where' order by A"},
      {"select A from (select A from S where Q = 1) order by 1", "A > 0",
       "select A from (select A from S where Q = 1) where A > 0 order by 1"},
      {"select A from T /* where */", "B = 1", "select A from T /* where */ where B = 1"},
      {"select A from T", "   ", "select A from T"},
      {"select A from T for update", "B = 1", "select A from T where B = 1 for update"},
      // A line comment runs to the end of its line: the condition goes before it.
      {"select a from T -- note", "x = 1", "select a from T where x = 1 -- note"},
      {"select a from T -- note\norder by a", "x = 1", "select a from T where x = 1 -- note\norder by a"},
      {"select a from T where b = 2 -- note\norder by a", "x = 1",
       "select a from T where (b = 2) and (x = 1) -- note\norder by a"},
      {"select a from T /* c */ -- note\n", "x = 1", "select a from T where x = 1 /* c */ -- note"},
      {"select a from T -- note\n;", "x = 1", "select a from T where x = 1 -- note\n;"},
      {"select a from T /* -- */", "x = 1", "select a from T /* -- */ where x = 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddWhere(c.sql, c.condition), c.expected) << c.sql << " + " << c.condition;
}

TEST(AddWhere, RepeatedConditionsNest) {
  // The second call finds the WHERE added by the first and wraps it: "where A = 1" becomes "where
  // (A = 1) and (B = 2)".
  std::string sql = "select N from T ";
  sql = AddWhere(sql, "A = 1");
  sql = AddWhere(sql, "B = 2");
  EXPECT_EQ(sql, "select N from T where (A = 1) and (B = 2)");
}

TEST(QuoteIdentifier, PlainNamesStayOtherNamesAreQuoted) {
  // A comma or an embedded double quote forces quoting, with inner quotes doubled, so the text
  // stays one identifier. A leading digit and the empty name are quoted too.
  const std::pair<const char*, const char*> cases[] = {
      {"T_1$", "T_1$"},
      {"gen_x", "gen_x"},
      {"MALLORY, PUBLIC", "\"MALLORY, PUBLIC\""},
      {"X\", drop \"Y", "\"X\"\", drop \"\"Y\""},
      {"1abc", "\"1abc\""},
      {"", "\"\""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(QuoteIdentifierIfNeeded(name), expected) << name;
  EXPECT_EQ(QuoteLiteral("don't"), "'don''t'");
}

// The plain-name rule is [A-Za-z][A-Za-z0-9_$]* in ASCII whatever the calling thread's locale:
// under an 8-bit locale the bytes of "é" are letters to isalpha, not to the server.
TEST(QuoteIdentifier, ThePlainNameRuleIsAsciiInEveryLocale) {
  // Names holding non-ASCII bytes are always quoted, an all-ASCII name with "_" and "$" stays
  // bare, and a leading "_" is quoted.
  const std::pair<const char*, const char*> cases[] = {
      {"Tabulé", "\"Tabulé\""}, {"TABULKA_1$", "TABULKA_1$"}, {"\xE9", "\"\xE9\""},
      {"a\xB5", "\"a\xB5\""},  {"_x", "\"_x\""},              {"Žluť", "\"Žluť\""},
  };
  // Markers are split by the same rule: the same text gives the same markers in every locale.
  const std::string markers = "select :Tabulé, :é from T where X = :Žluť";
  // This reference result comes from the locale in effect before the loop switches locales.
  const TParsedSQL inC = ParseSQLParams(markers);
  for (const char* localeName : {"C", "C.UTF-8", "cs_CZ.UTF-8", "cs_CZ.ISO-8859-2"}) {
    const locale_t locale = ::newlocale(LC_ALL_MASK, localeName, static_cast<locale_t>(0));
    // newlocale returns (locale_t)0 when the locale is not installed. That locale is then reported
    // as a failure and skipped.
    if (locale == static_cast<locale_t>(0)) {
      ADD_FAILURE() << "locale " << localeName << " is not installed (scripts/install-deps.sh makes it)";
      continue;
    }
    // uselocale changes only the calling thread's locale, and the previous one is restored after
    // the checks.
    const locale_t previous = ::uselocale(locale);
    for (const auto& [name, expected] : cases)
      EXPECT_EQ(QuoteIdentifierIfNeeded(name), expected) << localeName << " " << name;
    const TParsedSQL parsed = ParseSQLParams(markers);
    EXPECT_EQ(parsed.Text, inC.Text) << localeName;
    EXPECT_EQ(parsed.ParamNames, inC.ParamNames) << localeName;
    ::uselocale(previous);
    ::freelocale(locale);
  }
}
