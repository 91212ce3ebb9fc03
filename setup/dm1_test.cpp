// The data module's own operations against an embedded database.
#include "setup/dm1.h"

#include <gtest/gtest.h>

#include "database/script/script_bindings.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/win/controls.h"
#include "platform/win/messages.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

namespace {

class DM1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePrivateFirebirdLockFolder();
    static const bool bindings = (fsIBDACRTTIInitialize(), true);  // as the library's start-up does
    (void)bindings;
    dm_ = std::make_unique<TDM1>();
    db_.Exec({"create table T (A varchar(40))",
              "create table UDALOSTI (DBPRIPOJENI integer, KOD integer, UZIVATEL varchar(31), DATUM timestamp)"});
    // The log file goes to the stored application folder when the module is destroyed.
    dm_->HVRegistry1.AppRootSettings().AppDir = logDir_.path();
    dm_->IBCConVarnex.Database = db_.path();
    dm_->IBCConVarnex.Username = "SYSDBA";
    dm_->IBCConVarnex.Charset = "WIN1250";
    dm_->OpenConnection();
  }

  std::vector<std::string> LoggedDisconnects() const {
    std::vector<std::string> lines;
    for (const TSetupLogEntry& entry : dm_->LogEntries())
      if (entry.Title == "disconnect") lines.push_back(entry.Detail);
    return lines;
  }

  EmbeddedDatabase db_;
  TempDir logDir_;
  std::unique_ptr<TDM1> dm_;
};

TEST_F(DM1Test, ClosingSaysSoOnlyWhenWorkIsPending) {
  dm_->QueryValue("select count(*) from T", 0);
  dm_->CommitTransaction();
  dm_->CloseConnection();
  EXPECT_EQ(LoggedDisconnects(), std::vector<std::string>{});

  dm_->OpenConnection();
  dm_->ExecSQL("insert into T values ('pending')");
  dm_->CloseConnection();
  EXPECT_EQ(LoggedDisconnects(),
            std::vector<std::string>{"IBCTrVarnex: work not committed, rolled back with the connection"});
  auto reader = db_.NewConnection();
  reader->Open();
  EXPECT_EQ(QueryRows(*reader, "select count(*) from T"), (std::vector<std::vector<std::string>>{{"0"}}));
}

// Scripts give the description as it goes between apostrophes: a script that escapes its own
// apostrophe gets exactly that text stored.
TEST_F(DM1Test, AddFieldStoresTheDescriptionAsTheScriptGivesIt) {
  dm_->AddField("T", "B", "integer", "Cislo ''release'' 2", 1);
  dm_->CommitTransaction();
  auto reader = db_.NewConnection();
  reader->Open();
  EXPECT_EQ(QueryRows(*reader,
                      "select RDB$FIELD_POSITION, cast(RDB$DESCRIPTION as varchar(100)) from "
                      "RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'T' and RDB$FIELD_NAME = 'B'"),
            (std::vector<std::vector<std::string>>{{"0", "Cislo 'release' 2"}}));
}

// Each of the nine script functions is reached from a script and does its own work (a function
// bound to another's entry, or to none, shows here as a wrong line, row or window state).
TEST_F(DM1Test, EveryScriptFunctionAnswersFromAScript) {
  HWND memo = CreateWindow(WC_EDIT, "");
  HWND label = CreateWindow(WC_STATIC, "");
  HWND bar = CreateWindow(PROGRESS_CLASS, "");
  dm_->FMemo = memo;
  dm_->FLabel = label;
  dm_->FProgress = bar;
  dm_->RunPascalScript(
      "var c: Char; rc: string;\n"
      "begin\n"
      "  WriteMsg('jedna');\n"
      "  WriteMsgFmt('%d souborů, %s', [5, 'hotovo']);\n"
      "  ShowProgress('Štítek', 40);\n"
      "  WriteMsg(IntToStr(ExecSQL('insert into T values (''' + GetDefaultSetupCharset() + ''')')));\n"
      "  AddField('T', 'B', 'integer', 'popis', 1);\n"
      "  rc := DecodeRC(EncodeDate(2007, 3, 5), '', c);\n"
      "  WriteMsg(Copy(rc, 1, 2) + '|' + IntToStr(Length(rc)) + '|' + IntToStr(Length(c)));\n"
      "  WriteMsg(VarToStr(QueryValue('select A from T', 0)));\n"
      "end.");
  EXPECT_EQ(GetWindowText(memo),
            "jedna\r\n5 souborů, hotovo\r\n1\r\n"
            "Přidávám pole B do tabulky T na pozici 1\r\n07|10|1\r\nWIN1250\r\n");
  EXPECT_EQ(GetWindowText(label), "Štítek");
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 40);
  EXPECT_EQ(dm_->FDDLCount, 3);  // the ADD, the POSITION and the comment of AddField

  dm_->RunPascalScript("begin\n  HideProgress;\nend.");
  EXPECT_FALSE(IsWindowVisible(bar));
  for (HWND window : {memo, label, bar}) DestroyWindow(window);
}

}  // namespace
