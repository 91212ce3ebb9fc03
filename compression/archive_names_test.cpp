/*
 * Tests how archive entry names are formed and checked: RelativeEntryName builds names relative to
 * a root, and EntryDestinationPath maps a name into the extraction folder or raises
 * EHFBDBCompressError. The last test runs every standard back-end (.7z, .zip, .fxc) twice. First
 * it shows that extraction refuses an entry under the writers' staging folder. Then it shows that
 * a CompressDir walk leaves such a folder out.
 */
#include "compression/archive_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "compression/compressor.h"
#include "compression/standard_compressors.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// A trailing slash on the base changes nothing. A file outside the base climbs with one ".." per
// base component left, so "/other/x/a.txt" from "/data/sub" needs two. The "." and ".." inside the
// file path are resolved before the name is formed.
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
  // A backslash separator comes out as "/". The name "a..b" is accepted because ".." is refused
  // only as a whole component.
  EXPECT_EQ("/dest/sub/a.txt", EntryDestinationPath("/dest", "sub/a.txt", "x.zip"));
  EXPECT_EQ("/dest/sub/a.txt", EntryDestinationPath("/dest/", "sub\\a.txt", "x.zip"));
  EXPECT_EQ("/dest/a..b", EntryDestinationPath("/dest", "a..b", "x.zip"));
  // Each of these must raise: an empty name, names that climb out, absolute names by slash,
  // backslash or drive letter, a control character, and names that end at a folder or name only
  // ".".
  const char* refused[] = {"", "../evil", "sub/../../evil", "..\\evil", "/etc/passwd", "\\abs",
                           "C:\\win", "c:x", "a/\x01b", "dir/", ".", "./"};
  for (const char* name : refused) {
    try {
      EntryDestinationPath("/dest", name, "x.zip");
      ADD_FAILURE() << "accepted \"" << name << '"';
    } catch (const EHFBDBCompressError& e) {
      // The expected message shows each byte below 0x20 as \xHH, so the name with byte 0x01 is
      // expected as the text "a/\x01b".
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

// The staging folder holds the writers' own temporaries: an archive entry never lands there (it
// would be swept as a temporary, or its folder would refuse every later writer), and a folder walk
// never stores what is there.
TEST(ArchiveNamesTest, StagingFolderNamesAreNeitherExtractedNorStored) {
  // Registration lets CreateCompressorForExt find all three extensions.
  RegisterStandardCompressors();
  // The staging name comes from TemporaryStagingFolder itself, so the test follows whatever name
  // that function forms.
  const std::string staging = ExtractFileName(TemporaryStagingFolder("."));
  for (const std::string ext : {".7z", ".zip", ".fxc"}) {
    for (const std::string& planted : {staging + "/0123456789abcdef", staging, std::string(".varnex-tmp:4242/x/y.txt")}) {
      const std::string context = ext + " " + planted;
      TempDir dir;
      WriteFileBytes(dir.file("src/" + planted), "planted");
      WriteFileBytes(dir.file("src/x.txt"), "x");
      IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(ext, true));
      const std::string archive = dir.file("a" + ext);
      // The list is passed explicitly, so the walk's filter does not apply and the archive really
      // holds the planted entry.
      compressor->CompressFiles({dir.file("src/x.txt"), dir.file("src/" + planted)}, archive, dir.file("src/"));
      ::mkdir(dir.file("out").c_str(), 0777);
      const std::string message =
          MessageOf<EHFBDBCompressError>([&] { compressor->ExtractFiles(archive, dir.file("out"), nullptr, nullptr); });
      EXPECT_NE(std::string::npos, message.find("nepřípustné jméno souboru")) << context << ": " << message;
      // Not even x.txt may appear: a refused name stops the extraction before anything lands in
      // the folder.
      EXPECT_EQ(std::vector<std::string>{}, FolderContents(dir.file("out"))) << context;
    }
    TempDir dir;
    WriteFileBytes(dir.file("src/" + staging + "/0123456789abcdef"), "a killed writer's");
    WriteFileBytes(dir.file("src/x.txt"), "x");
    IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(ext, true));
    // CompressDir is not part of IHDBCompressor, hence the cast to the class.
    static_cast<THDBCompressor*>(compressor.get())->CompressDir(dir.file("src/"), dir.file("a" + ext));
    TStrings names;
    compressor->GetArchiveFilenames(dir.file("a" + ext), &names);
    EXPECT_EQ(TStrings{"x.txt"}, names) << ext;
  }
}

}  // namespace
