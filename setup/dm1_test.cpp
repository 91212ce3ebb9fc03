// The data module's own operations against an embedded database.
#include "setup/dm1.h"

#include <gtest/gtest.h>

#include "database/script/script_bindings.h"
#include "database/settings/hv_settings_groups.h"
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

}  // namespace
