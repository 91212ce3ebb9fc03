/*
 * Tests version parsing on fixed strings, then the helper's version checks on the embedded
 * Firebird 3 connection. Fake replaces the connection's database info with given version items,
 * which lets the same checks run for older Firebird and for a server without a Firebird item.
 * Further tests cover failure on a closed connection, the count of attached users, and unloading
 * and reloading the client library.
 */
#include <gtest/gtest.h>

#include "database/connection/connection_helper.h"
#include "database/connection/fake_server_version.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

TEST(ParseVersionText, TakesTheFirstRunOfDigitsAndDots) {
  // Each input's first run of digits and dots becomes the version, and missing parts come out as
  // zero, as "V2.1" shows.
  const std::pair<const char*, const char*> cases[] = {
      {"WI-V3.0.10.33601 Firebird 3.0", "3.0.10.33601"},
      {"LI-V2.5.9.27139", "2.5.9.27139"},
      {"V2.1", "2.1.0.0"},
      {"", "0.0.0.0"},
  };
  for (const auto& [text, expected] : cases) {
    THDBVersion v;
    TGDSDatabaseInfoHelper::ParseVersionText(text, v);
    EXPECT_EQ(static_cast<std::string>(v), expected) << text;
  }
  // The version starts non-zero so the test proves that a failed parse clears it.
  THDBVersion v(1, 2, 3, 4);
  EXPECT_THROW(TGDSDatabaseInfoHelper::ParseVersionText("Firebird", v), EConvertError);
  EXPECT_EQ(v.Version, 0);
}

class ServerVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = db_.NewConnection("IBCCon1");
    connection_->Open();
  }
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(*connection_); }
  void Fake(const std::string& version, const std::string& firebird) {
    connection_->SetDatabaseInfo(std::make_unique<FakeServerVersionInfo>(*connection_, version, firebird));
  }
  // The results are in the order 2.0, 2.1, 2.5, 3.0.
  std::vector<bool> Tests() {
    return {Helper().IsFirebird20(), Helper().IsFirebird21(), Helper().IsFirebird25(), Helper().IsFirebird30()};
  }

  EmbeddedDatabase db_;
  std::unique_ptr<TIBCConnection> connection_;
};

TEST_F(ServerVersionTest, TheRealServerIsFirebird3) {
  EXPECT_TRUE(Helper().IsFirebirdConnect());
  EXPECT_EQ(Helper().ServerMajorVersion(), 3);
  EXPECT_EQ(Helper().ServerMinorVersion(), 0);
  EXPECT_EQ(Tests(), std::vector<bool>(4, true));
}

TEST_F(ServerVersionTest, VersionTestsByServerGeneration) {
  Fake("WI-V3.0.10.33601 Firebird 3.0", "WI-V3.0.10.33601 Firebird 3.0");
  EXPECT_EQ(static_cast<std::string>(Helper().GetServerVersion()), "3.0.10.33601");
  EXPECT_EQ(Helper().ServerRelease(), 10);
  EXPECT_EQ(Helper().ServerBuild(), 33601);
  EXPECT_EQ(Tests(), std::vector<bool>(4, true));
  Fake("LI-V2.5.0.26074 Firebird 2.5", "LI-V2.5.0.26074 Firebird 2.5");
  // 2.5.0 passes every check up to 2.5 and fails 3.0.
  EXPECT_EQ(Tests(), (std::vector<bool>{true, true, true, false}));
  Fake("WI-V2.1.7.18553 Firebird 2.1", "WI-V2.1.7.18553 Firebird 2.1");
  EXPECT_EQ(Tests(), (std::vector<bool>{true, true, false, false}));
  Fake("WI-V1.5.6.5026 Firebird 1.5", "WI-V1.5.6.5026 Firebird 1.5");
  EXPECT_EQ(Tests(), (std::vector<bool>{false, false, false, false}));
  // An empty Firebird item makes the server non-Firebird, so every check fails. GetServerVersion
  // then parses the generic item.
  Fake("WI-V6.5.0.28", "");
  EXPECT_FALSE(Helper().IsFirebirdConnect());
  EXPECT_EQ(Tests(), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(static_cast<std::string>(Helper().GetServerVersion()), "6.5.0.28") << "item 12 is parsed";
}

TEST_F(ServerVersionTest, ClosedConnectionFailsTheChecks) {
  // Each call checks the connection before reading, so each one throws after Close.
  connection_->Close();
  EXPECT_THROW(Helper().GetServerVersion(), EHIBDACClassHelperError);
  EXPECT_THROW(Helper().IsFirebird30(), EHIBDACClassHelperError);
  EXPECT_THROW(Helper().GetAttachedUserNames(nullptr), EHIBDACClassHelperError);
}

TEST_F(ServerVersionTest, AttachedUserNamesOnePerAttachment) {
  TStrings names;
  EXPECT_TRUE(Helper().GetAttachedUserNames(&names));
  auto second = db_.NewConnection("Second");
  second->Open();
  // A second attachment adds a second name, so the result turns false.
  EXPECT_FALSE(Helper().GetAttachedUserNames(&names));
  EXPECT_EQ(names, (TStrings{"SYSDBA", "SYSDBA"}));
}

TEST_F(ServerVersionTest, UnloadClientLibraryAfterCloseAndConnectAgain) {
  const std::string library = connection_->ClientLibrary;
  // Even when it returns false, the call has already cleared the library list.
  EXPECT_FALSE(Helper().UnloadClientLibrary()) << "an open connection still holds the library";
  connection_->Close();
  EXPECT_TRUE(Helper().UnloadClientLibrary());
  EXPECT_FALSE(IsLibraryLoaded(library));
  EXPECT_EQ(TGDSList::Count(), 0u);
  // Opening again loads the client library afresh after the unload.
  connection_->Open();
  EXPECT_EQ(Helper().QueryValue("select 1 from RDB$DATABASE", 0).AsInteger(), 1);
}

TEST(FreeLibraryByName, ANameThatIsNotLoadedIsFree) {
  // Only the file name after the last '/' is looked up, so the folder does not matter.
  EXPECT_TRUE(FreeLibraryByName("/some/folder/libnot-loaded-here.so"));
  EXPECT_FALSE(FreeLibraryByName("libc.so.6")) << "held by the process itself";
}

}  // namespace
