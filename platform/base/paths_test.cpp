/*
 * Table and one-off tests of the path helpers. Each row gives the four Extract results for one
 * path, including the empty path and a trailing delimiter. It also covers joining, delimiters,
 * changed extensions, the running program's path, and AbsolutePathParts in both TDotDot modes.
 */
#include "platform/base/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

TEST(PathsTest, Parts) {
  struct Case {
    // dirWithDelimiter is ExtractFilePath's expected answer, dir is ExtractFileDir's.
    std::string path, name, dirWithDelimiter, dir, ext;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b/", "/a/b", ".txt"},
      {"c.tar.gz", "c.tar.gz", "", "", ".gz"},
      {"/a.d/file", "file", "/a.d/", "/a.d", ""},
      {"/file", "file", "/", "/", ""},
      {"dir/", "", "dir/", "dir", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, ExtractFileName(c.path)) << c.path;
    EXPECT_EQ(c.dirWithDelimiter, ExtractFilePath(c.path)) << c.path;
    EXPECT_EQ(c.dir, ExtractFileDir(c.path)) << c.path;
    EXPECT_EQ(c.ext, ExtractFileExt(c.path)) << c.path;
  }
}

TEST(PathsTest, JoinAndDelimiters) {
  EXPECT_EQ("a/b", JoinPath("a", "b"));
  EXPECT_EQ("a/b", JoinPath("a/", "/b"));
  EXPECT_EQ("b", JoinPath("", "b"));
  EXPECT_EQ("a", JoinPath("a", ""));
  EXPECT_EQ("a/", IncludeTrailingPathDelimiter("a"));
  EXPECT_EQ("a/", IncludeTrailingPathDelimiter("a/"));
  EXPECT_EQ("/", IncludeTrailingPathDelimiter(""));
  EXPECT_EQ("a", ExcludeTrailingPathDelimiter("a//"));
  EXPECT_EQ("/", ExcludeTrailingPathDelimiter("/"));
  EXPECT_EQ("dir/x.log", ChangeFileExt("dir/x.exe", ".log"));
  EXPECT_EQ("dir.d/x.log", ChangeFileExt("dir.d/x", ".log"));
}

TEST(PathsTest, ProgramFilePathNamesTheRunningProgram) {
  const std::string path = ProgramFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ('/', path.front());
  // Ties the test to the binary's name: renaming the test target breaks this check.
  EXPECT_EQ(ExtractFileName(path), "platform_base_test");
}

TEST(PathsTest, AbsolutePathPartsResolveDotsByTheText) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(AbsolutePathParts("/a/./b/../c/"), (Parts{"a", "c"}));
  EXPECT_EQ(AbsolutePathParts("/../a//b"), (Parts{"a", "b"}));
  EXPECT_EQ(AbsolutePathParts("/"), Parts{});
  char current[PATH_MAX];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  // The current folder's own parts plus "x" are what "x/y/.." should give, since "y/.." cancels by
  // the text.
  Parts relative = AbsolutePathParts(current);
  relative.push_back("x");
  EXPECT_EQ(AbsolutePathParts("x/y/.."), relative);
  EXPECT_EQ(AbsolutePathParts("/a/./b/../c/", TDotDot::Kept), (Parts{"a", "b", "..", "c"}));
  // With Kept even a leading ".." at the root stays a component.
  EXPECT_EQ(AbsolutePathParts("/../a", TDotDot::Kept), (Parts{"..", "a"}));
}
