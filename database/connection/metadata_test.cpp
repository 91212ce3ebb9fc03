/*
 * Checks the metadata helpers against one embedded Firebird database built once for the whole
 * suite. It holds one object of each kind plus the cases the filters need: a view, an inactive
 * index, an expression index, a computed column with a comment and a PLG$ table. Each test opens
 * its own connection named IBCCon1, whose name error messages carry as their prefix, and builds a
 * fresh TIBCConnectionHelper on it for every call. The tests only read the database.
 */
#include <gtest/gtest.h>

#include "database/connection/connection_helper.h"
#include "database/connection/fake_server_version.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

// One database with one object of every kind, shared by the tests of this file (read only).
class MetadataTest : public ::testing::Test {
 protected:
  // Runs once before the first test; the statements run in this order because later ones refer to
  // T and NOPK.
  static void SetUpTestSuite() {
    db_ = new EmbeddedDatabase();
    db_->Exec(std::vector<std::string>{
        "create table T (ID integer not null constraint PK_T primary key, NAME varchar(20), "
        "TOTAL computed by (ID * 2))",
        "create table NOPK (A integer)",
        "create table CHILD (ID integer, T_ID integer constraint FK_CHILD_T references T (ID))",
        "create view V as select ID from T",
        "create index IX_NAME on T (NAME)",
        "create index IX_EXPR on T computed by (upper(NAME))",
        "create index IX_OFF on NOPK (A)",
        "alter index IX_OFF inactive",
        "create generator G_ONE",
        "create exception E_ONE 'x'",
        "create role R_ONE",
        "create procedure P_ONE as begin end",
        "create procedure P_TWO as begin end",
        "create function F_ONE returns integer as begin return 1; end",
        "create trigger TR_ONE for T before insert as begin end",
        "comment on column T.TOTAL is 'doubled id'",
        "create table PLG$FAKE (A integer)",
    });
  }
  // Deletes the shared database once every test has run.
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  // A new connection for each test keeps the OnSQL hook and the server version that
  // OlderServersUseTheIifWrapper sets from reaching other tests.
  void SetUp() override {
    connection_ = db_->NewConnection("IBCCon1");
    connection_->Open();
  }
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(*connection_); }

  static EmbeddedDatabase* db_;
  std::unique_ptr<TIBCConnection> connection_;
};
EmbeddedDatabase* MetadataTest::db_ = nullptr;

bool Contains(const TStrings& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST_F(MetadataTest, ExistenceOfEveryKind) {
  struct Case {
    TFBDBObjectType kind;
    const char* name;
    bool exists;
  };
  // A view counts as a table, and lowercase "t" finds nothing. IX_EXPR is both an index and an
  // expression index, while IX_NAME is only an index. Blanks around the parts of a column name are
  // ignored.
  const Case cases[] = {
      {otTable, "T", true},        {otTable, "V", true},          {otTable, "t", false},
      {otView, "V", true},         {otView, "T", false},          {otTrigger, "TR_ONE", true},
      {otProcedure, "P_ONE", true}, {otProcedure, "P_NONE", false}, {otExpressionIndex, "IX_EXPR", true},
      {otExpressionIndex, "IX_NAME", false}, {otIndex, "IX_NAME", true}, {otIndex, "IX_EXPR", true},
      {otException, "E_ONE", true}, {otColumn, "T.NAME", true},   {otColumn, " T . NAME ", true},
      {otColumn, "T.NONE", false}, {otRole, "R_ONE", true},       {otGenerator, "G_ONE", true},
      {otFunction, "F_ONE", true}, {otFunction, "F_NONE", false},
  };
  // Each failure names the kind and the name of its case.
  for (const auto& c : cases) EXPECT_EQ(Helper().DBObjectExists(c.kind, c.name), c.exists) << c.kind << " " << c.name;
  EXPECT_TRUE(Helper().FieldExists(" T ", " NAME "));
  EXPECT_TRUE(Helper().ForeignKeyConstraintExists("FK_CHILD_T"));
  EXPECT_FALSE(Helper().ForeignKeyConstraintExists("PK_T"));
}

TEST_F(MetadataTest, BadNamesAndKindsGiveClearErrors) {
  try {
    // A column name without a dot cannot be decoded; that message carries no connection prefix.
    Helper().DBObjectExists(otColumn, "TNAME");
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    EXPECT_STREQ(e.what(), "Nelze dekódovat atribut \"TNAME\"");
  }
  try {
    Helper().DBObjectExists(otUser, "SYSDBA");
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    // A kind with no existence query raises through RaiseErrorFmt, whose messages start with the
    // connection name and a line break.
    EXPECT_STREQ(e.what(), "IBCCon1:\r\nNeznámý typ databázového objektu 8");
  }
  try {
    Helper().CheckDBObjectExists(otTable, "NOPE");
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    EXPECT_STREQ(e.what(), "IBCCon1:\r\nDatabázový objekt \"NOPE\" neexistuje");
  }
}

TEST_F(MetadataTest, OlderServersUseTheIifWrapper) {
  std::vector<std::string> statements;
  connection_->OnSQL = [&](const std::string& sql) { statements.push_back(sql); };
  // The embedded server takes the exists(...) form, in one statement.
  EXPECT_TRUE(Helper().RelationExists("T"));
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].rfind("select exists(", 0), 0u) << statements[0];

  // A version string of an older server switches DBObjectExists to the iif form.
  connection_->SetDatabaseInfo(std::make_unique<FakeServerVersionInfo>(*connection_, "LI-V2.5.9.27139 Firebird 2.5",
                                                                       "LI-V2.5.9.27139 Firebird 2.5"));
  statements.clear();
  EXPECT_TRUE(Helper().RelationExists("T"));
  EXPECT_FALSE(Helper().RelationExists("NOPE"));
  // One statement per check, whether the object is found or not.
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0].rfind("select iif(exists(", 0), 0u) << statements[0];
}

TEST_F(MetadataTest, TableExistsIgnoresCaseAndSeesViewsAndSystemTables) {
  // Lowercase still finds T and V, and system tables are listed too.
  EXPECT_TRUE(Helper().TableExists("t"));
  EXPECT_TRUE(Helper().TableExists("v"));
  EXPECT_TRUE(Helper().TableExists("rdb$relations"));
  EXPECT_FALSE(Helper().TableExists("nope"));
}

TEST_F(MetadataTest, RelationNamesFilters) {
  // Starts with a stale entry to show that the list is cleared.
  TStrings list{"stale"};
  Helper().GetRelationNames(list, true, true, false, {});
  // With ASystem false, neither system relations nor PLG$FAKE appear.
  EXPECT_EQ(list, (TStrings{"T", "NOPK", "CHILD", "V"}));
  Helper().GetRelationNames(list, true, false, false, {"NOPK"});
  EXPECT_EQ(list, (TStrings{"T", "CHILD"}));
  Helper().GetRelationNames(list, false, true, false, {});
  EXPECT_EQ(list, TStrings{"V"});
  // Neither tables nor views: the two filters contradict each other and no row comes back.
  EXPECT_EQ(Helper().GetRelationNames(list, false, false, true, {}), 0);
  Helper().GetRelationNames(list, true, true, true, {});
  EXPECT_TRUE(Contains(list, "RDB$RELATIONS"));
  EXPECT_TRUE(Contains(list, "PLG$FAKE"));
  Helper().GetRelationNames(list, true, true, false, {});
  EXPECT_FALSE(Contains(list, "PLG$FAKE"));
}

TEST_F(MetadataTest, IndexNamesFilters) {
  TStrings list;
  Helper().GetIndexNames(list, true, true, true, "", {});
  // RDB$INDEX_0 has a system name, so it is listed only with ASystem true.
  EXPECT_TRUE(Contains(list, "RDB$INDEX_0"));
  EXPECT_TRUE(Contains(list, "IX_OFF"));
  Helper().GetIndexNames(list, true, false, false, "", {});
  EXPECT_FALSE(Contains(list, "RDB$INDEX_0"));
  EXPECT_FALSE(Contains(list, "IX_OFF"));
  EXPECT_TRUE(Contains(list, "IX_NAME"));
  // Only inactive indices remain: IX_OFF was made inactive in setup.
  Helper().GetIndexNames(list, false, true, false, "", {});
  EXPECT_EQ(list, TStrings{"IX_OFF"});
  // The padded table name is trimmed, the ignore list drops IX_EXPR, and sorting removes the
  // dependence on catalog order.
  Helper().GetIndexNames(list, true, true, false, " T ", {"IX_EXPR"});
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (TStrings{"IX_NAME", "PK_T"}));
  // An unknown table raises from the existence check.
  EXPECT_THROW(Helper().GetIndexNames(list, true, true, true, "NOPE", {}), EHIBDACClassHelperError);
}

TEST_F(MetadataTest, ProcedureAndGeneratorNames) {
  TStrings list;
  // The return value counts the names listed: one, once P_ONE is ignored.
  EXPECT_EQ(Helper().GetProcedureNames(list, {"P_ONE"}), 1);
  EXPECT_EQ(list, TStrings{"P_TWO"});
  // The list is reused, yet afterwards it holds only G_ONE.
  Helper().GetGeneratorNames(list, false);
  EXPECT_EQ(list, TStrings{"G_ONE"});
  Helper().GetGeneratorNames(list, true);
  EXPECT_GT(list.size(), 1u);
}

TEST_F(MetadataTest, PrimaryKeyAndComputedColumn) {
  EXPECT_EQ(Helper().GetTablePrimaryKeyConstraint("T"), "PK_T");
  EXPECT_EQ(Helper().GetTablePrimaryKeyConstraint("NOPK"), "");
  EXPECT_THROW(Helper().GetTablePrimaryKeyConstraint("NOPE"), EHIBDACClassHelperError);

  int32_t position = 0;
  std::string source;
  std::string description;
  EXPECT_TRUE(Helper().GetComputedFieldInfo("T", "TOTAL", position, source, description));
  // TOTAL is the third column of T, so the 0-based catalog position 2 becomes 3.
  EXPECT_EQ(position, 3);
  EXPECT_EQ(source, "(ID * 2)");
  EXPECT_EQ(description, "doubled id");
  // NAME is not computed: the answer is false, yet position and description are still filled.
  EXPECT_FALSE(Helper().GetComputedFieldInfo("T", "NAME", position, source, description));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(description, "");
  try {
    Helper().GetComputedFieldInfo("T", "NONE", position, source, description);
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    // The encoded name "T.NONE" shows that EncodeFieldName joins the parts with a dot.
    EXPECT_STREQ(e.what(), "IBCCon1:\r\nDatabázový objekt \"T.NONE\" neexistuje");
  }
}

}  // namespace
