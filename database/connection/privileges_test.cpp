/*
 * Tests the privilege set's bit and text forms, then runs the grant, revoke, read and replace
 * operations against an embedded database whose objects SetUp creates. The fixture records every
 * statement through the connection's OnSQL hook, so Ran matches exact SQL text, double spaces
 * included. Grants are committed through the default transaction before the revokes and reads that
 * must see them. The last test needs a separate server and checks that a second connection, opened
 * as the grantee, gains and then loses access.
 */
#include "database/connection/privileges.h"

#include <gtest/gtest.h>

#include "database/connection/connection_helper.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

TEST(TFBDBPrivileges, TextAndIntegerForms) {
  EXPECT_EQ((TFBDBPrivileges{pvReferences, pvUsage}).ToString(), "USAGE,REFERENCES");
  EXPECT_EQ(TFBDBPrivileges().ToString(), "");
  // pvSelect is bit 1 (2) and pvGrant is bit 8 (256), giving 258.
  EXPECT_EQ((TFBDBPrivileges{pvSelect, pvGrant}).AsInteger(), 258);
  // 0x3FF sets bits 0 to 9. Bit 9 has no word, so exactly the nine words appear.
  EXPECT_EQ(TFBDBPrivileges::FromInteger(0x3FF).ToString(),
            "UNKNOWN,SELECT,INSERT,UPDATE,DELETE,EXECUTE,USAGE,REFERENCES,GRANT");
  // A bit above 8 still makes the set non-empty and survives the integer round trip.
  const TFBDBPrivileges high = TFBDBPrivileges::FromInteger(1 << 12);
  EXPECT_FALSE(high.IsEmpty());
  EXPECT_EQ(high.AsInteger(), 4096);
  TFBDBPrivileges p;
  p.SetUpdate(true);
  p.SetDelete(true);
  p.SetUpdate(false);
  // After UPDATE is switched off, only DELETE is left, which is bit 4 with value 16.
  EXPECT_EQ(p.AsInteger(), 16);
  EXPECT_TRUE(p.GetDelete());
}

class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These give the tests a table with two columns, a view, a generator, a procedure, a role and
    // a trigger, used as targets and as grantees.
    db_.Exec(std::vector<std::string>{
        "create table T (A integer, C integer)", "create view V as select A from T", "create generator G",
        "create procedure P as begin end", "create role R_APP",
        "create trigger TR for T before insert as begin end"});
    connection_ = db_.NewConnection("IBCCon1");
    connection_->Open();
    // The hook is set after Open, so only statements run after opening are recorded.
    connection_->OnSQL = [this](const std::string& sql) { statements_.push_back(sql); };
  }
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(*connection_); }
  void Commit() { connection_->DefaultTransaction()->Commit(); }
  bool Ran(const std::string& sql) const {
    return std::find(statements_.begin(), statements_.end(), sql) != statements_.end();
  }

  EmbeddedDatabase db_;
  std::unique_ptr<TIBCConnection> connection_;
  std::vector<std::string> statements_;
};

TEST_F(PrivilegesTest, GrantOnTableAndViewReadsBack) {
  const TFBDBPrivileges granted = Helper().GrantPrivileges("U1", "T", otUser, otTable, {pvSelect, pvInsert});
  // The empty object and grantee keywords leave two spaces before T and before U1.
  EXPECT_TRUE(Ran("grant SELECT,INSERT on  T to  U1"));
  EXPECT_EQ(granted, (TFBDBPrivileges{pvSelect, pvInsert}));
  // The view's grant is found because views are queried with the table object kind.
  EXPECT_EQ(Helper().GrantPrivileges("U1", "V", otUser, otView, {pvSelect}), TFBDBPrivileges{pvSelect})
      << "views are stored with object kind 0";
  // Committed so that the revoke and the later reads see the grants.
  Commit();
  Helper().RevokeAllPrivileges("U1", "V", otUser, otView);
  EXPECT_TRUE(Ran("revoke all on V from  U1"));
  Commit();
  EXPECT_TRUE(Helper().GetPrivileges("U1", "V", otUser, otView).IsEmpty());
  EXPECT_EQ(Helper().GetPrivileges("U1", "T", otUser, otTable), (TFBDBPrivileges{pvSelect, pvInsert}));
}

TEST_F(PrivilegesTest, ColumnGrantsNameTheColumnForUpdateAndReferencesOnly) {
  const TFBDBPrivileges granted = Helper().GrantPrivileges("U2", "T.C", otUser, otColumn, {pvUpdate, pvReferences});
  // Each column privilege carries its own column list. The list's trailing space plus the format's
  // space give two spaces before "on".
  EXPECT_TRUE(Ran("grant UPDATE ( C ) ,REFERENCES ( C )  on  T to  U2"));
  EXPECT_EQ(granted, (TFBDBPrivileges{pvUpdate, pvReferences}));
  // A column grant leaves no row with a NULL field name, so the table itself shows nothing.
  EXPECT_TRUE(Helper().GetPrivileges("U2", "T", otUser, otTable).IsEmpty()) << "nothing on the whole table";
  statements_.clear();
  // SELECT cannot be limited to a column, so the call throws. With the log cleared beforehand, the
  // test shows that no statement ran.
  EXPECT_THROW(Helper().GrantPrivileges("U2", "T.C", otUser, otColumn, {pvSelect, pvUpdate}), EHIBDACClassHelperError);
  EXPECT_TRUE(statements_.empty());
}

TEST_F(PrivilegesTest, ProceduresGeneratorsAndObjectGrantees) {
  EXPECT_EQ(Helper().GrantPrivileges("TR", "P", otTrigger, otProcedure, {pvExecute}), TFBDBPrivileges{pvExecute});
  // The trigger grantee takes its keyword, while the procedure takes PROCEDURE after ON.
  EXPECT_TRUE(Ran("grant EXECUTE on PROCEDURE P to TRIGGER TR"));
  EXPECT_EQ(Helper().GrantPrivileges("R_APP", "G", otRole, otGenerator, {pvUsage}), TFBDBPrivileges{pvUsage});
  Commit();
  Helper().RevokeAllPrivileges("TR", "P", otTrigger, otProcedure);
  EXPECT_TRUE(Ran("revoke execute on PROCEDURE P from TRIGGER TR"));
  Helper().RevokeAllPrivileges("R_APP", "G", otRole, otGenerator);
  Commit();
  EXPECT_TRUE(Helper().GetPrivileges("TR", "P", otTrigger, otProcedure).IsEmpty());
  EXPECT_TRUE(Helper().GetPrivileges("R_APP", "G", otRole, otGenerator).IsEmpty());
}

TEST_F(PrivilegesTest, RoleMembershipAndRdbAdmin) {
  // Membership is granted with plain SQL because GrantPrivileges refuses pvGrant.
  Helper().ExecSQLStatement("grant R_APP to U3");
  Commit();
  EXPECT_TRUE(Helper().GetPrivileges("U3", "R_APP", otUser, otRole).GetGrant());
  // The lower-case name still matches, and 382 is bits 1 to 6 and 8.
  EXPECT_EQ(Helper().GetPrivileges("rdb$admin", "T", otRole, otTable).AsInteger(), 382);
  Helper().RevokeAllPrivileges("U3", "R_APP", otUser, otRole);
  Commit();
  EXPECT_FALSE(Helper().GetPrivileges("U3", "R_APP", otUser, otRole).GetGrant());
}

TEST_F(PrivilegesTest, SetPrivilegesReplacesAndEmptyGrantRunsNothing) {
  Helper().GrantPrivileges("U4", "T", otUser, otTable, {pvSelect, pvDelete});
  Commit();
  Helper().SetPrivileges("U4", "T", otUser, otTable, {pvUpdate});
  Commit();
  EXPECT_EQ(Helper().GetPrivileges("U4", "T", otUser, otTable), TFBDBPrivileges{pvUpdate});
  statements_.clear();
  // An empty set runs no grant and returns the set already held.
  EXPECT_EQ(Helper().GrantPrivileges("U4", "T", otUser, otTable, {}), TFBDBPrivileges{pvUpdate});
  for (const auto& sql : statements_) EXPECT_EQ(sql.find("grant"), std::string::npos) << sql;
}

TEST_F(PrivilegesTest, BadSetsKindsAndNamesAreRefusedBeforeAnyStatement) {
  // pvUnknown and pvGrant are refused, columns cannot be revoked, and a missing object fails the
  // existence check. The loop below then shows that none of these reached a grant or revoke
  // statement.
  EXPECT_THROW(Helper().GrantPrivileges("U5", "T", otUser, otTable, {pvUnknown}), EHIBDACClassHelperError);
  EXPECT_THROW(Helper().GrantPrivileges("U5", "R_APP", otUser, otRole, {pvGrant}), EHIBDACClassHelperError);
  EXPECT_THROW(Helper().RevokeAllPrivileges("U5", "T.C", otUser, otColumn), EHIBDACClassHelperError);
  EXPECT_THROW(Helper().GetPrivileges("U5", "NOPE", otUser, otTable), EHIBDACClassHelperError);
  for (const auto& sql : statements_) {
    EXPECT_EQ(sql.find("grant"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("revoke"), std::string::npos) << sql;
  }
  // A grantee list cannot be smuggled in through the name: it names one (odd) user.
  Helper().GrantPrivileges("MALLORY, PUBLIC", "T", otUser, otTable, {pvSelect});
  Commit();
  // The quoted name became one grantee, so neither part of it holds anything on its own.
  EXPECT_TRUE(Helper().GetPrivileges("PUBLIC", "T", otUser, otTable).IsEmpty());
  EXPECT_TRUE(Helper().GetPrivileges("MALLORY", "T", otUser, otTable).IsEmpty());
  EXPECT_TRUE(Helper().GetPrivileges("MALLORY, PUBLIC", "T", otUser, otTable).GetSelect());
}

TEST(PrivilegesOnServer, GrantAndRevokeAreSeenByTheGranteesConnection) {
  VARNEX_REQUIRE_FB_SERVER(settings);
  ServerDatabase db(settings);
  db.Exec(std::vector<std::string>{"create table T (A integer)", "insert into T values (1)"});
  const std::string user = db.CreateUser("VX_PRIV", "pw3");
  auto admin = db.NewConnection("", "", "Admin");
  admin->Open();
  TIBCConnectionHelper helper(*admin);
  // A new connection is opened on each call, so each check sees only committed state.
  const auto selectAsUser = [&] {
    auto connection = db.NewConnection(user, "pw3", "Grantee");
    connection->Open();
    return TIBCConnectionHelper(*connection).QueryValue("select count(*) from T", 0).AsInteger();
  };
  // Before the grant, the grantee's select fails.
  EXPECT_THROW(selectAsUser(), EIBCError);
  helper.GrantPrivileges(user, "T", otUser, otTable, {pvSelect});
  admin->DefaultTransaction()->Commit();
  EXPECT_EQ(selectAsUser(), 1);
  helper.RevokeAllPrivileges(user, "T", otUser, otTable);
  admin->DefaultTransaction()->Commit();
  EXPECT_THROW(selectAsUser(), EIBCError);
}

}  // namespace
