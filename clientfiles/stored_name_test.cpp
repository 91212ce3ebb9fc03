/*
 * Table tests of ConfineRelativeName over accepted, normalised and refused remainders, a NUL
 * check, and SplitStoredName's handling of a tag, a second ">", a "<" past the start and a "<"
 * never closed.
 */
#include "clientfiles/stored_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

struct ConfineCase {
  const char* remainder;
  bool allowLeading;
  std::optional<std::string> expected;
};

// Lets gtest print a failing row by its remainder and flag through the "<< c" of the table test.
std::ostream& operator<<(std::ostream& out, const ConfineCase& c) {
  return out << "\"" << c.remainder << "\" leading=" << c.allowLeading;
}

// Each row: a remainder, whether a leading delimiter is allowed, and the confined path or nullopt.
const ConfineCase kConfineCases[] = {
    {"\\bin\\varnex.exe", true, "bin/varnex.exe"},
    {"bin\\varnex.exe", false, "bin/varnex.exe"},
    {"bin/sub\\x.dll", false, "bin/sub/x.dll"},
    {"\\\\a\\\\.\\b.txt", true, "a/b.txt"},
    {"Příliš žluťoučký.txt", false, "Příliš žluťoučký.txt"},
    {"a..b\\c...d", false, "a..b/c...d"},
    {"\\bin\\x.dll", false, std::nullopt},       // absolute without a tag
    {"\\\\server\\share\\x", false, std::nullopt},  // UNC name
    {"/etc/passwd", false, std::nullopt},
    {"..\\x.dll", false, std::nullopt},
    {"\\bin\\..\\..\\x.dll", true, std::nullopt},
    {"bin/../x", false, std::nullopt},
    {"C:\\Windows\\x.dll", false, std::nullopt},
    {"c:x.dll", false, std::nullopt},
    {"x.dll:stream", false, std::nullopt},
    {"bin\\", false, std::nullopt},
    {"\\", true, std::nullopt},
    {"", true, std::nullopt},
    {"\\.\\.", true, std::nullopt},
    {"a\tb", false, std::nullopt},
    {"a\x7f", false, std::nullopt},
    {"a\nb", false, std::nullopt},
};

TEST(ConfineRelativeName, TableOfNames) {
  for (const ConfineCase& c : kConfineCases) {
    EXPECT_EQ(ConfineRelativeName(c.remainder, c.allowLeading), c.expected) << c;
  }
}

TEST(ConfineRelativeName, NulInsideIsRefused) {
  using namespace std::string_literals;
  // The "s" literal keeps the NUL and the bytes after it; a plain char pointer would end at the
  // NUL and pass just "a", which is accepted.
  EXPECT_EQ(ConfineRelativeName("a\0/../../x"s, false), std::nullopt);
}

TEST(SplitStoredName, TagsAndRemainders) {
  auto app = SplitStoredName("<APP>\\x.dll");
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->tagged);
  EXPECT_EQ(app->tag, "app");
  EXPECT_EQ(app->remainder, "\\x.dll");

  auto nested = SplitStoredName("<sys>>x");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->tag, "sys");
  EXPECT_EQ(nested->remainder, ">x");

  // A "<" that is not the first character is no tag; the whole name is remainder.
  auto plain = SplitStoredName("bin\\<app>x");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tagged);
  EXPECT_EQ(plain->remainder, "bin\\<app>x");

  // A "<" with no ">" gives nullopt rather than an untagged name.
  EXPECT_EQ(SplitStoredName("<app\\x.dll"), std::nullopt);
}

}  // namespace
