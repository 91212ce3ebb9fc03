// The back-end's library, named before its first load: the load happens once per process, so the
// failing first load runs in a child started for it (a death test).
#include <gtest/gtest.h>

#include <cstdlib>

#include "compression/sevenzip_compressor.h"
#include "platform/base/exceptions.h"
#include "platform/base/streams.h"

namespace {

TEST(SevenZipLibraryTest, LibraryNameIsCheckedAndUsedAtFirstLoad) {
  try {
    THDBJclSevenZipCompressor::Set7zdllName("/nonexistent/lib7z.so", true);
    FAIL();
  } catch (const EHFBDBCompressError&) {
    FAIL() << "the path check raises the general class";
  } catch (const Exception& e) {
    EXPECT_EQ("Soubor \"/nonexistent/lib7z.so\" neexistuje", e.Message());
  }
  EXPECT_EQ("libarchive.so.13", THDBJclSevenZipCompressor::Get7zdllName());
  // The library loads once per process, so the failing first load runs in a freshly started
  // child (other tests of this binary may have loaded it already).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto firstLoadWithBadName = [] {
    THDBJclSevenZipCompressor::Set7zdllName("/nonexistent/lib7z.so", false);
    THDBJclZipCompressor zip(false);
    TMemoryStream src("x"), dst;
    try {
      zip.CompressStream(src, dst, "x");
    } catch (const Exception& e) {
      std::exit(e.Message().rfind("Knihovnu \"/nonexistent/lib7z.so\" nelze načíst", 0) == 0 ? 3 : 4);
    }
    std::exit(5);
  };
  EXPECT_EXIT(firstLoadWithBadName(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
