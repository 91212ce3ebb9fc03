// What the data module's client-file store tells the installer's memo during a folder save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "compression/standard_compressors.h"
#include "database/script/script_bindings.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/win/controls.h"
#include "setup/dm1.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

namespace {

TEST(DM1ClientFiles, FolderSaveNamesWhatItPassesOverAndShowsControlCharactersAsBytes) {
  UsePrivateFirebirdLockFolder();
  // As the library's start-up does.
  RegisterStandardCompressors();
  // The static runs the binding registration only once per process, however many tests reach this
  // line.
  static const bool bindings = (fsIBDACRTTIInitialize(), true);
  (void)bindings;
  EmbeddedDatabase db;
  // UDALOSTI takes the module's connection events.
  db.Exec({"create table UDALOSTI (DBPRIPOJENI integer, KOD integer, UZIVATEL varchar(31), DATUM timestamp)",
           "create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
           " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)"});
  TempDir dir;
  const std::string src = dir.file("program/");
  // The file name holds a control character. The memo must show it spelled out as the text \x1B
  // and never as the raw byte.
  WriteFileBytes(src + "a\x1B[31m.dll", "A");
  // A named pipe is an entry in the folder that is no regular file, so the save must pass over it
  // and say why.
  ASSERT_EQ(mkfifo((src + "pipe.dll").c_str(), 0600), 0);

  TDM1 dm;
  dm.HVRegistry1.AppRootSettings().AppDir = dir.path();  // where the module writes its log
  dm.IBCConVarnex.Database = db.path();
  dm.IBCConVarnex.Username = "SYSDBA";
  dm.IBCConVarnex.Charset = "WIN1250";
  dm.OpenConnection();
  // The store's messages are read back from this window, so it must exist before the save starts.
  dm.FMemo = CreateWindow(WC_EDIT, "");
  // <app> becomes the prefix of the stored names, and the expected memo line shows it joined to
  // the file name by a backslash.
  dm.HVIBDACFileUpdate1.SaveDirToDB(src, "<app>", {}, "", {});
  const std::string memo = GetWindowText(dm.FMemo);
  EXPECT_NE(memo.find("Klientský soubor \"<app>\\a\\x1B[31m.dll\""), std::string::npos) << memo;
  EXPECT_NE(memo.find("Vynechávám \"" + src + "pipe.dll\": není to soubor, ale pojmenovaná roura"), std::string::npos)
      << memo;
  EXPECT_EQ(memo.find('\x1B'), std::string::npos) << memo;
  // Clearing FMemo keeps the module from holding the handle of a destroyed window when it is
  // itself destroyed at the end of the scope.
  DestroyWindow(dm.FMemo);
  dm.FMemo = 0;
}

}  // namespace
