/*
 * Tests the database-free parts of THVDBFileUpdateBase through TOfflineFileUpdate, a subclass
 * whose abstract operations do nothing and which exposes DoProgress, the kept-file list and
 * GetSelectSQL. The tests cover stored-name decoding against a table of names, the SQL texts with
 * and without platform or quoting, progress relaying, the compress-extension and restart-folder
 * properties, writing of kept files and the in-use check. Errors are compared as full messages, so
 * the prefix kName is part of each expected component error, while the plain Exception of
 * GetSelectSQL has none.
 */
#include "clientfiles/file_update_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <vector>

#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// The base component with no database: the abstract operations do nothing.
class TOfflineFileUpdate : public THVDBFileUpdateBase {
 public:
  // The names are plain identifiers, so the expected SQL shows them unquoted; PlatformFieldName
  // stays empty until a test sets it.
  TOfflineFileUpdate() {
    Name = "HVIBDACFileUpdate1";
    TableName = "KLIENT_SOUBORY";
    FileNameFieldName = "JMENO_SOUBORU";
    HashFieldName = "HASH";
    FileFieldName = "SOUBOR";
    FlagsFieldName = "PRIZNAK";
  }
  void PrepareTransaction() override {}
  void CheckDatabase() override {}
  void CommitTransaction() override {}
  // With no transaction the base save methods never commit.
  bool HasTransaction() override { return false; }
  void DoSaveFileToDB(const std::string&, const std::string&, TFileUpdateFlags, THOSPlatforms) override {}

  using THVDBFileUpdateBase::DoProgress;
  using THVDBFileUpdateBase::FAfterDisconnectFiles;
  using THVDBFileUpdateBase::GetSelectSQL;
};

// expected is a local path when it starts with '/'; otherwise it is a marker that the loop turns
// into the full error text.
struct DecodeCase {
  const char* stored;
  const char* expected;  // the local path, or the error message
};

// Lets a failed EXPECT name the stored name of its case.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << "\"" << c.stored << "\""; }

// The prefix RaiseError puts before each component error: Name, a colon and CRLF.
const char kName[] = "HVIBDACFileUpdate1:\r\n";

TEST(DoDecodeFileName, TableOfStoredNames) {
  const std::string badName = std::string(kName) + "Chybná název souboru:\r\n";
  const std::string badDir = std::string(kName) + "Chybný speciální adresář:\r\n";
  // AppDir ends with a delimiter, so the cases also show it is not doubled; tags match in any
  // letter case.
  const DecodeCase cases[] = {
      {"<app>\\bin\\varnex.exe", "/opt/app/bin/varnex.exe"},
      {"<APP>\\bin\\varnex.exe", "/opt/app/bin/varnex.exe"},
      {"<App>/lib/x.so", "/opt/app/lib/x.so"},
      {"<sys>\\fbclient.dll", "/sys32/fbclient.dll"},
      {"bin\\untagged.dll", "/opt/app/bin/untagged.dll"},
      {"<app\\x.dll", "no >"},
      {"<win>\\x.dll", "win"},
      {"<WIN>\\x.dll", "win"},
      {"<app>x.dll", "sibling"},
      {"<app>\\..\\etc\\passwd", "dotdot"},
      {"<app>\\bin\\..\\..\\x", "dotdot"},
      {"\\Windows\\x.dll", "absolute"},
      {"C:\\Windows\\x.dll", "drive"},
      {"<app>\\x\x01.dll", "control"},
      {"<app>\\bin\\", "folder"},
      {"", "empty"},
  };
  TOfflineFileUpdate store;
  store.AppDir = "/opt/app/";
  store.SystemDir = "/sys32";
  for (const DecodeCase& c : cases) {
    std::string expected = c.expected;
    // An unknown tag is named in lower case, even for <WIN>.
    if (expected == "win") expected = badDir + "win";
    else if (expected == "control") expected = badName + "<app>\\x\\x01.dll";  // shown as \\xHH
    else if (expected[0] != '/') expected = badName + c.stored;
    std::string got;
    try {
      got = store.DoDecodeFileName(c.stored);
    } catch (const Exception& e) {
      // The message is compared rather than the exception type, so each case checks the exact
      // text.
      got = e.Message();
    }
    EXPECT_EQ(got, expected) << c;
  }
}

// An empty AppDir must raise for tagged and untagged names alike instead of resolving to /x.dll;
// an empty SystemDir raises the special-directory error naming sys.
TEST(DoDecodeFileName, MissingFoldersAreErrorsNotTheRoot) {
  TOfflineFileUpdate store;
  store.SystemDir = "";
  EXPECT_EQ(MessageOf([&] { store.DoDecodeFileName("<app>\\x.dll"); }),
            std::string(kName) + "Adresář aplikace (AppDir) není nastaven");
  EXPECT_EQ(MessageOf([&] { store.DoDecodeFileName("x.dll"); }),
            std::string(kName) + "Adresář aplikace (AppDir) není nastaven");
  store.AppDir = "/opt/app";
  EXPECT_EQ(MessageOf([&] { store.DoDecodeFileName("<sys>\\x.dll"); }),
            std::string(kName) + "Chybný speciální adresář:\r\nsys");
}

// The default platform is HOSWIN32 from GetCurrentPlatform, hence bit 2 in the last select; the
// platform update carries name and platform twice.
TEST(SqlTexts, AsConfiguredWithAndWithoutPlatform) {
  TOfflineFileUpdate store;
  EXPECT_EQ(store.GetInsertSQL(false), "insert into KLIENT_SOUBORY(JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK) values(?,?,?,?)");
  EXPECT_EQ(store.GetUpdateSQL(false),
            "update KLIENT_SOUBORY set JMENO_SOUBORU = ?, HASH = ?, SOUBOR = ?, PRIZNAK = ? where JMENO_SOUBORU = ?");
  EXPECT_EQ(store.GetUpdateOrInsertSQL(false),
            "update or insert into KLIENT_SOUBORY(JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK) values(?,?,?,?) "
            "matching(JMENO_SOUBORU)");
  EXPECT_EQ(store.GetSelectSQL(false), "select JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK from KLIENT_SOUBORY");

  store.PlatformFieldName = "PLATFORMA";
  EXPECT_EQ(store.GetInsertSQL(true),
            "insert into KLIENT_SOUBORY(JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK, PLATFORMA) values(?,?,?,?,?)");
  EXPECT_EQ(store.GetUpdateSQL(true),
            "update KLIENT_SOUBORY set JMENO_SOUBORU = ?, HASH = ?, SOUBOR = ?, PRIZNAK = ?, PLATFORMA = ? where "
            "JMENO_SOUBORU = ? and PLATFORMA = ?");
  EXPECT_EQ(store.GetUpdateOrInsertSQL(true),
            "update or insert into KLIENT_SOUBORY(JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK, PLATFORMA) "
            "values(?,?,?,?,?) matching(JMENO_SOUBORU,PLATFORMA)");
  EXPECT_EQ(store.GetSelectSQL(true),
            "select JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK, PLATFORMA from KLIENT_SOUBORY where "
            "(bin_and(PLATFORMA,2) <> 0) ");
}

// WOW64 shares bit 2 with 32-bit; SQLWhere follows the platform condition with " and ", giving two
// spaces since that condition ends with one; without platform it opens the where clause, and a
// blank SQLWhere adds nothing.
TEST(SqlTexts, SelectByPlatformAndExtraCondition) {
  TOfflineFileUpdate store;
  store.PlatformFieldName = "PLATFORMA";
  const std::string base = "select JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK, PLATFORMA from KLIENT_SOUBORY";

  store.CurrentPlatform = [] { return THOSPlatform::HOSWOW64; };
  EXPECT_EQ(store.GetSelectSQL(true), base + " where (bin_and(PLATFORMA,2) <> 0) ");
  store.CurrentPlatform = [] { return THOSPlatform::HOSWIN64; };
  EXPECT_EQ(store.GetSelectSQL(true), base + " where (bin_and(PLATFORMA,4) <> 0) ");
  store.SQLWhere = "PRIZNAK < 8";
  EXPECT_EQ(store.GetSelectSQL(true), base + " where (bin_and(PLATFORMA,4) <> 0)  and PRIZNAK < 8");
  store.SQLWhere = " PRIZNAK < 8";
  EXPECT_EQ(store.GetSelectSQL(false), "select JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK from KLIENT_SOUBORY where  PRIZNAK < 8");
  store.SQLWhere = "   ";
  EXPECT_EQ(store.GetSelectSQL(false), "select JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK from KLIENT_SOUBORY");

  store.CurrentPlatform = [] { return THOSPlatform::HOSNONE; };
  // No kName prefix, because GetSelectSQL throws Exception directly.
  EXPECT_EQ(MessageOf([&] { store.GetSelectSQL(true); }), "Neznámý kód platformy");
}

TEST(SqlTexts, NamesThatAreNotPlainIdentifiersAreQuoted) {
  TOfflineFileUpdate store;
  store.TableName = "klient soubory";
  store.FileNameFieldName = "JMENO\"X";
  // The inner quote of JMENO"X is doubled, and the space forces quotes around the table name.
  EXPECT_EQ(store.GetSelectSQL(false), "select \"JMENO\"\"X\", HASH, SOUBOR, PRIZNAK from \"klient soubory\"");
}

struct Report {
  std::string msg;
  int32_t type;
  int32_t progress;
  friend bool operator==(const Report&, const Report&) = default;
};

TEST(Progress, HundredArrivesThreeTimesAndStepReportsChooseNothingInTheBase) {
  TOfflineFileUpdate store;
  // Without a handler the base answers true, since IsAborted is false.
  EXPECT_TRUE(store.DoProgress("x", 2, 100));  // no handler: true
  std::vector<Report> reports;
  store.OnProgress = [&](void* sender, const std::string& msg, int32_t type, int32_t progress) {
    EXPECT_EQ(sender, &store);
    reports.push_back({msg, type, progress});
    // The handler refuses only 100, so a false answer shows that the last of the three calls
    // decides.
    return progress != 100;
  };
  EXPECT_FALSE(store.DoProgress("Ověřuji", 2, 100));
  EXPECT_EQ(reports, (std::vector<Report>{{"Ověřuji", 2, 98}, {"Ověřuji", 2, 99}, {"Ověřuji", 2, 100}}));

  reports.clear();
  // ShowProgress ignores the kind and takes type 2 from the last DoProgress; the int64 and int32
  // data arrive as progress values.
  EXPECT_TRUE(store.ShowProgress(THDBProgressKind::pkProgress, int64_t{42}, "p"));
  EXPECT_TRUE(store.ShowProgress(THDBProgressKind::pkMsg, int32_t{4}, "m"));
  EXPECT_EQ(reports, (std::vector<Report>{{"p", 2, 42}, {"m", 2, 4}}));
}

TEST(Properties, CompressExtAndRestartFolder) {
  TempDir dir;
  TOfflineFileUpdate store;
  EXPECT_EQ(store.CompressExt(), ".7z");
  store.SetCompressExt("fxc");
  EXPECT_EQ(store.CompressExt(), ".fxc");
  store.SetCompressExt("");
  // An empty extension stays empty instead of becoming a lone dot.
  EXPECT_EQ(store.CompressExt(), "");
  EXPECT_EQ(store.HashSize(), 64);

  const std::string restart = dir.file("p/restart_files");
  // The trailing slash is dropped before the folder is stored.
  store.SetRestartFilesDir(restart + "/");
  EXPECT_EQ(store.RestartFilesDir(), restart);
  EXPECT_TRUE(std::filesystem::is_directory(restart));
  EXPECT_EQ(store.RestartBatFileName(), restart + "/copy.bat");

  // The same folder in other letter case changes nothing and creates nothing.
  const std::string upper = dir.file("p/RESTART_FILES");
  store.SetRestartFilesDir(upper);
  EXPECT_EQ(store.RestartFilesDir(), restart);
  EXPECT_FALSE(std::filesystem::exists(upper));

  WriteFileBytes(dir.file("plain"), "x");
  // A folder cannot be created below a regular file, so this raises and the earlier folder stays
  // set.
  EXPECT_EQ(MessageOf([&] { store.SetRestartFilesDir(dir.file("plain/sub")); }),
            std::string(kName) + "Adresář \"" + dir.file("plain/sub") + "\" neexistuje ani nejde vytvořit");
  EXPECT_EQ(store.RestartFilesDir(), restart);
}

TEST(UpdateAfterDisconnectFiles, WritesLastKeptFirstAndEmptiesTheList) {
  TempDir dir;
  TOfflineFileUpdate store;
  WriteFileBytes(dir.file("a.dll"), "old content that is longer");
  // a.dll is kept twice to show which content wins.
  store.FAfterDisconnectFiles.emplace_back(dir.file("a.dll"), std::make_unique<TMemoryStream>("first row"));
  // Empty content still yields an empty file.
  store.FAfterDisconnectFiles.emplace_back(dir.file("b.dll"), std::make_unique<TMemoryStream>(""));
  store.FAfterDisconnectFiles.emplace_back(dir.file("a.dll"), std::make_unique<TMemoryStream>("third row"));
  EXPECT_EQ(store.UpdateAfterDisconnectFiles(), 3);
  // The last kept entry is written first, so the first row's content is what stays.
  EXPECT_EQ(ReadFileBytes(dir.file("a.dll")), "first row");
  EXPECT_EQ(ReadFileBytes(dir.file("b.dll")), "");
  EXPECT_TRUE(store.AfterDisconnectFiles().empty());
  // The list is empty after the first call, so nothing more is written.
  EXPECT_EQ(store.UpdateAfterDisconnectFiles(), 0);
}

TEST(IsFileInUse, MissingFreeAndLocked) {
  TempDir dir;
  EXPECT_FALSE(THVDBFileUpdateBase::IsFileInUse(dir.file("missing")));
  WriteFileBytes(dir.file("f"), "x");
  EXPECT_FALSE(THVDBFileUpdateBase::IsFileInUse(dir.file("f")));
  // A second descriptor holding an exclusive flock makes the non-blocking lock in IsFileInUse
  // fail.
  const int holder = open(dir.file("f").c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_TRUE(THVDBFileUpdateBase::IsFileInUse(dir.file("f")));
  close(holder);
  // Closing the holder releases its lock, so the file is free again.
  EXPECT_FALSE(THVDBFileUpdateBase::IsFileInUse(dir.file("f")));
}

}  // namespace
