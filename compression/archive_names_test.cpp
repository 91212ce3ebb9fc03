#include "compression/archive_names.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "compression/compressor.h"

namespace {

TEST(ArchiveNamesTest, RelativeEntryNames) {
  struct Case {
    const char* file;
    const char* base;
    const char* expected;
  } cases[] = {
      {"/data/sub/a.txt", "/data", "sub/a.txt"},
      {"/data/sub/a.txt", "/data/", "sub/a.txt"},
      {"/data/sub/a.txt", "/", "data/sub/a.txt"},
      {"/data/a.txt", "/data/sub", "../a.txt"},
      {"/other/x/a.txt", "/data/sub", "../../other/x/a.txt"},
      {"/data/./sub/../a.txt", "/data", "a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, RelativeEntryName(c.file, c.base)) << c.file << " from " << c.base;
}

TEST(ArchiveNamesTest, DestinationPathsStayInsideTheFolder) {
  EXPECT_EQ("/dest/sub/a.txt", EntryDestinationPath("/dest", "sub/a.txt", "x.zip"));
  EXPECT_EQ("/dest/sub/a.txt", EntryDestinationPath("/dest/", "sub\\a.txt", "x.zip"));
  EXPECT_EQ("/dest/a..b", EntryDestinationPath("/dest", "a..b", "x.zip"));
  const char* refused[] = {"", "../evil", "sub/../../evil", "..\\evil", "/etc/passwd", "\\abs",
                           "C:\\win", "c:x", "a/\x01b", "dir/", ".", "./"};
  for (const char* name : refused) {
    try {
      EntryDestinationPath("/dest", name, "x.zip");
      ADD_FAILURE() << "accepted \"" << name << '"';
    } catch (const EHFBDBCompressError& e) {
      std::string shown;  // a control character shows as \xHH
      for (char c : std::string(name)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
        shown += static_cast<unsigned char>(c) < 0x20 ? std::string(escaped) : std::string(1, c);
      }
      EXPECT_EQ("Archiv \"x.zip\" obsahuje nepřípustné jméno souboru \"" + shown + "\"", e.Message());
    }
  }
}

}  // namespace
