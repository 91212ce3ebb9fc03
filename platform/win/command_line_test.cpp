/*
 * Tests the splitter against fixed lines and the lists they must give. It tests the quoter by a
 * round trip: each argument is quoted alone, then all are joined with blanks, and every one must
 * split back unchanged.
 */
#include "platform/win/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

TEST(CommandLineToArgvTest, SplitsByTheWindowsRules) {
  // Quotes only switch grouping, so x"y z"w is a single argument. "a\\" keeps one backslash and
  // the quote closes the group.
  const SplitCase cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"\"C:\\Program Files\\gbak.exe\" -c x", {"C:\\Program Files\\gbak.exe", "-c", "x"}},
      {"\"login=true\" \"user_name=U 1\"", {"login=true", "user_name=U 1"}},
      {"a\\\\b \"c\\\"d\"", {"a\\\\b", "c\"d"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.args) << "line: " << c.line;
}

// Every argument, quoted and joined with blanks, is split back into exactly the list it came from.
TEST(QuoteCommandLineArgumentTest, TheSplitGivesEachArgumentBack) {
  // Covers the empty argument, bare quotes, trailing backslashes, tabs, non-ASCII bytes, and shell
  // metacharacters, which mean nothing to these rules.
  const std::vector<std::string> arguments{"",    "plain", "a b",  "\tab\t",     "\"",      "\"\"",   "a\"\"b",    "\\",
                                           "a\\", "a\\\\", "\\\"", "a\\\"b c\\", "C:\\x\\", "účetní", "$(id) ;`x`"};
  std::string line;
  for (const std::string& argument : arguments) {
    const std::string quoted = QuoteCommandLineArgument(argument);
    EXPECT_EQ(CommandLineToArgv(quoted), std::vector<std::string>{argument}) << "quoted: " << quoted;
    line += (line.empty() ? "" : " ") + quoted;
  }
  // The joined line checks that no quoted argument runs into the next one. For example, a trailing
  // backslash must not escape its closing quote and swallow the separating blank.
  EXPECT_EQ(CommandLineToArgv(line), arguments) << "line: " << line;
}

}  // namespace
