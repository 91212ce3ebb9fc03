/*
 * Pins down the restore switches gbak receives. A table of display texts covers version
 * thresholds, page sizes, options, the FSS character set and quoting. Further tests cover
 * QuotePathIfNeeded on its own, and the argument vector, which carries a password file rather than
 * a password. The last test reads a file version from a generated PE image and checks both ways
 * the reading fails.
 */
#include "database/backup/gbak_command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/win/file_version_test_image.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// roCreateNewDB adds no switch itself, so these two sets differ only by roReplace.
const TIBCRestoreOptions kCreate{roCreateNewDB};
const TIBCRestoreOptions kReplace{roCreateNewDB, roReplace};
// A version of 2.0 or later, so the recreate switch -R is expected.
const THDBVersion kV3("3.0.11.33637");

struct CommandLineCase {
  const char* what;
  std::string database, backup, user, password;
  int32_t pageSize;
  TIBCRestoreOptions options;
  THDBVersion version;
  std::string fixFssCharSet;
  std::string expected;
};

TEST(GbakCommandLineTest, ArgumentTexts) {
  // The expected texts hold two blanks before -USER: one is the blank after the last switch, the
  // other is this tail's own leading blank.
  const std::string tail = " -USER SYSDBA -PASSWORD masterkey /b/x.fbk srv:/d/x.fdb";
  const std::vector<CommandLineCase> cases = {
      {"3.0 replace", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kReplace, kV3, "",
       " -R OVERWRITE -V -PAGE_SIZE 8192 " + tail},
      {"3.0 create", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192 " + tail},
      {"2.0.0.0 exactly", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kCreate, THDBVersion(2, 0, 0, 0),
       "", " -R -V -PAGE_SIZE 8192 " + tail},
      {"2.5 replace", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kReplace, THDBVersion(2, 5, 9, 1), "",
       " -R OVERWRITE -V -PAGE_SIZE 8192 " + tail},
      {"1.5 create", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kCreate, THDBVersion(1, 5, 0, 0), "",
       " -C -V -PAGE_SIZE 8192 " + tail},
      {"1.5 replace", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kReplace, THDBVersion(1, 5, 0, 0), "",
       " -REP -V -PAGE_SIZE 8192 " + tail},
      {"replace without create", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192,
       TIBCRestoreOptions{roReplace}, kV3, "", " -R OVERWRITE -V -PAGE_SIZE 8192 " + tail},
      {"page size 0", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 0, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192 " + tail},
      {"page size 512", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 512, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192 " + tail},
      {"page size 3000", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 3000, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192 " + tail},
      {"page size 32768", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 32768, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192 " + tail},
      {"page size 16384", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 16384, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 16384 " + tail},
      {"page size 1024", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 1024, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 1024 " + tail},
      {"every option",
       "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192,
       TIBCRestoreOptions{roDeactivateIndexes, roNoShadow, roNoValidityCheck, roOneRelationAtATime, roReplace,
                          roCreateNewDB, roUseAllSpace, roValidationCheck, roMetadataOnly, roFixFssData,
                          roFixFssMetadata, roSkipData},
       kV3, "",
       " -R OVERWRITE -V -PAGE_SIZE 8192 -INACTIVE -KILL -NO_VALIDITY -ONE_AT_A_TIME -USE_ALL_SPACE " + tail},
      {"fss blanks only", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kCreate, kV3, "   ",
       " -R -V -PAGE_SIZE 8192 " + tail},
      {"fss with a leading blank", "srv:/d/x.fdb", "/b/x.fbk", "SYSDBA", "masterkey", 8192, kCreate, kV3, " WIN1250",
       " -R -V -PAGE_SIZE 8192 -FIX_FSS_METADATA  WIN1250 -FIX_FSS_DATA  WIN1250 " + tail},
      {"backup with a blank", "srv:/d/x.fdb", "/b/my backup.fbk", "SYSDBA", "pw", 8192, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192  -USER SYSDBA -PASSWORD pw \"/b/my backup.fbk\" srv:/d/x.fdb"},
      {"backup already quoted", "srv:/d/x.fdb", "\"/b/my backup.fbk\"", "SYSDBA", "pw", 8192, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192  -USER SYSDBA -PASSWORD pw \"/b/my backup.fbk\" srv:/d/x.fdb"},
      {"tab does not quote", "srv:/d/x.fdb", "/b/a\tb.fbk", "SYSDBA", "pw", 8192, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192  -USER SYSDBA -PASSWORD pw /b/a\tb.fbk srv:/d/x.fdb"},
      {"database with a blank", "srv:/d/my db.fdb", "/b/x.fbk", "SYSDBA", "pw", 8192, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192  -USER SYSDBA -PASSWORD pw /b/x.fbk \"srv:/d/my db.fdb\""},
      {"user and password with blanks and quotes", "srv:/d/x.fdb", "/b/x.fbk", "my user", "pa\"ss word", 8192,
       kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192  -USER \"my user\" -PASSWORD \"pa\\\"ss word\" /b/x.fbk srv:/d/x.fdb"},
      {"backslashes before quotes are doubled", "srv:/d/x.fdb", "/b/x.fbk", "u", "a\\\"b c\\", 8192, kCreate, kV3,
       "", " -R -V -PAGE_SIZE 8192  -USER u -PASSWORD \"a\\\\\\\"b c\\\\\" /b/x.fbk srv:/d/x.fdb"},
      {"backslashes elsewhere stay", "srv:/d/x.fdb", "/b/x.fbk", "u", "a\\b", 8192, kCreate, kV3, "",
       " -R -V -PAGE_SIZE 8192  -USER u -PASSWORD a\\b /b/x.fbk srv:/d/x.fdb"},
  };
  // The case's label is streamed into each failure, so the message names the row that failed.
  for (const CommandLineCase& c : cases) {
    EXPECT_EQ(THIBDACGbakThread::GetGBAKRestoreCommandLine(c.database, c.backup, c.user, c.password, c.pageSize,
                                                           c.options, c.version, c.fixFssCharSet),
              c.expected)
        << c.what;
  }
}

TEST(GbakCommandLineTest, QuotePathIfNeeded) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A text starting with a quote is left as it is, even when unbalanced; an inner quote is
  // wrapped, not escaped.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"a b", "\"a b\""},
                                         {"ab", "ab"},
                                         {"\"a b", "\"a b"},
                                         {"a\"b c", "\"a\"b c\""}}) {
    EXPECT_EQ(QuotePathIfNeeded(c.text, '"'), c.expected) << c.text;
  }
}

// One call checks several rules together: 3000 clamped to 8192, -KILL as the only option switch,
// and the character set kept with its blank. It also checks that names with blanks pass unquoted
// as single elements, and that the password file path follows -FETCH_PASSWORD where the text form
// has -PASSWORD.
TEST(GbakCommandLineTest, ArgumentVectorCarriesNoPassword) {
  const auto args = THIBDACGbakThread::GetGBAKRestoreArguments(
      "srv:/d/my db.fdb", "/b/my backup.fbk", "my user", "/tmp/pw", 3000,
      TIBCRestoreOptions{roReplace, roNoShadow}, kV3, " WIN1250");
  EXPECT_EQ(args, (std::vector<std::string>{"-R", "OVERWRITE", "-V", "-PAGE_SIZE", "8192", "-KILL",
                                            "-FIX_FSS_METADATA", " WIN1250", "-FIX_FSS_DATA", " WIN1250", "-USER",
                                            "my user", "-FETCH_PASSWORD", "/tmp/pw", "/b/my backup.fbk",
                                            "srv:/d/my db.fdb"}));
  // A tool older than 2.0, without roReplace, starts with -C.
  EXPECT_EQ(THIBDACGbakThread::GetGBAKRestoreArguments("d", "b", "u", "p", 8192, kCreate, THDBVersion(1, 5, 0, 0),
                                                       "")
                .front(),
            "-C");
}

TEST(FileVersionRecTest, ReadsThePeVersionAndReportsFilesWithout) {
  TempDir dir;
  const std::string exe = dir.file("gbak.exe");
  // The image's version words give 3.0.7.33685: 0x00030000 is 3 and 0, and 0x00078395 is 7 and
  // 0x8395, which is 33685.
  WriteFileBytes(exe, BuildTestPeImage(0x00030000, 0x00078395));
  const THDBVersion version = GetFileVersionRec(exe);
  EXPECT_EQ(std::string(version), "3.0.7.33685");
  EXPECT_EQ(std::string(THIBDACGbakThread(exe).GbakVersion()), "3.0.7.33685");

  // A fixed info block with a wrong signature is not taken as the root block, so the version stays
  // 0.
  TestPeImageOptions bad;
  bad.badFixedInfoSignature = true;
  WriteFileBytes(exe, BuildTestPeImage(0x00030000, 1, bad));
  EXPECT_EQ(GetFileVersionRec(exe).Version, 0);

  // A file without resources raises EOSError with ENOEXEC and the system's text for it.
  const std::string text = dir.file("readme.txt");
  WriteFileBytes(text, "no resources here");
  try {
    GetFileVersionRec(text);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOEXEC);
    EXPECT_EQ(e.Message(), SysErrorMessage(ENOEXEC));
  }
  // The EOSError handler comes first, so a missing file reported as a system error fails here
  // instead of reaching the Exception branch.
  try {
    GetFileVersionRec(dir.file("missing.exe"));
    FAIL();
  } catch (const EOSError&) {
    FAIL() << "a missing file is not a system error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Soubor \"" + dir.file("missing.exe") + "\" neexistuje");
  }
  // A folder fails the regular-file check and raises the same plain Exception.
  EXPECT_THROW(GetFileVersionRec(dir.path()), Exception);  // a folder is no file
}

}  // namespace
