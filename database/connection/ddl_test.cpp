/*
 * Exercises the DDL helpers against an embedded database whose table T holds an integer ID and a
 * computed TOTAL. Each test records the SQL text the connection sends through its OnSQL hook, then
 * commits and reads the system tables to check what the server stored. Reads go through Read(),
 * which detaches the hook so only the helper's statements land in statements_. FakeVersion() makes
 * the connection report an older server's version texts, so a test can reach the paths the helper
 * takes for older servers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "database/connection/connection_helper.h"
#include "database/connection/fake_server_version.h"
#include "tools/testsupport/firebird_fixture.h"

namespace {

class DdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(std::vector<std::string>{"create table T (ID integer, TOTAL computed by (ID * 2))"});
    connection_ = db_.NewConnection("IBCCon1");
    connection_->Open();
    // Every statement the connection reports is appended in order, so tests can check both the
    // count and the exact SQL text.
    connection_->OnSQL = [this](const std::string& sql) { statements_.push_back(sql); };
  }
  TIBCConnectionHelper Helper() { return TIBCConnectionHelper(*connection_); }
  void Commit() { connection_->DefaultTransaction()->Commit(); }
  // A one-value query outside the statement log.
  Variant Read(const std::string& sql) {
    // The hook is moved out and restored afterwards, so this verification query is never recorded
    // among the helper's statements.
    auto saved = std::move(connection_->OnSQL);
    connection_->OnSQL = nullptr;
    Variant value = Helper().QueryValue(sql, 0);
    connection_->OnSQL = std::move(saved);
    return value;
  }
  void FakeVersion(const std::string& text) {
    // Both version items get the same text; the fake forwards every other information item to the
    // real server.
    connection_->SetDatabaseInfo(std::make_unique<FakeServerVersionInfo>(*connection_, text, text));
  }

  EmbeddedDatabase db_;
  std::unique_ptr<TIBCConnection> connection_;
  std::vector<std::string> statements_;
};

TEST_F(DdlTest, CreateDomainWithAndWithoutDescription) {
  // A description of only blanks trims to empty, so only the create statement is sent and no
  // comment follows.
  Helper().CreateDomain("D_NAME", "varchar(10)", "  ");
  EXPECT_EQ(statements_, std::vector<std::string>{"create Domain \"D_NAME\" as varchar(10)"});
  Helper().CreateDomain("D_TEXT", "varchar(20) not null", "don't");
  Commit();
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$FIELDS where RDB$FIELD_NAME = 'D_TEXT'").AsString(), "don't");
  Helper().DropDomain("D_NAME");
  Commit();
  EXPECT_TRUE(Read("select RDB$FIELD_NAME from RDB$FIELDS where RDB$FIELD_NAME = 'D_NAME'").IsNull());
}

TEST_F(DdlTest, AddFieldPlacesAndDescribesTheColumn) {
  Helper().AddField("T", "NOTE", "varchar(30)", "a note", 1);
  // Position 1 and a description give three statements: add, position and comment on column.
  EXPECT_EQ(statements_.size(), 3u);
  statements_.clear();
  Helper().AddField("T", "PLAIN", "integer", "", 0);
  EXPECT_EQ(statements_, std::vector<std::string>{"alter table \"T\" add \"PLAIN\" integer"}) << "no position statement";
  Commit();
  // The DDL position 1 is stored as 0 in RDB$FIELD_POSITION.
  EXPECT_EQ(Read("select RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'T' and "
                 "RDB$FIELD_NAME = 'NOTE'")
                .AsInteger(),
            0);
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'NOTE'").AsString(), "a note");
  Helper().DropField("T", "PLAIN");
  Commit();
  EXPECT_FALSE(Helper().FieldExists("T", "PLAIN"));
}

TEST_F(DdlTest, NamesThatAreNotPlainCannotWidenAStatement) {
  // Quoted() doubles the embedded quotes, so the whole string becomes one column name instead of a
  // second drop clause.
  Helper().AddField("T", "X\", drop \"ID", "integer", "", 0);
  Commit();
  EXPECT_TRUE(Helper().FieldExists("T", "ID")) << "the quoted name did not drop ID";
  EXPECT_TRUE(Helper().FieldExists("T", "X\", drop \"ID"));
}

TEST_F(DdlTest, GeneratorNamesAreUnquotedAndValuesKeep64Bits) {
  // 5000000000 does not fit in 32 bits. The lower-case plain name is sent unquoted, so the server
  // stores it as GEN_X.
  Helper().CreateGenerator("gen_x", int64_t{5000000000}, "counter");
  Commit();
  EXPECT_TRUE(Helper().GeneratorExists("GEN_X"));
  EXPECT_EQ(Read("select gen_id(GEN_X, 0) from RDB$DATABASE").AsInt64(), int64_t{5000000000});
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$GENERATORS where RDB$GENERATOR_NAME = 'GEN_X'").AsString(), "counter");
  Helper().SetGeneratorValue("gen_x", -7);
  Commit();
  EXPECT_EQ(Read("select gen_id(GEN_X, 0) from RDB$DATABASE").AsInt64(), -7);
}

TEST_F(DdlTest, CreateRoleKeepsTheCaseAndCreateIndexDescribesTheStoredName) {
  Helper().CreateRole("Manager", "vedoucí");
  Helper().CreateIndex("ix_id", "T", "ID", "popis indexu", false, false);
  // Index 0 is the role's create, 1 its comment and 2 this index. The empty UNIQUE and DESCENDING
  // words leave three spaces, and Bare() keeps ix_id and T unquoted.
  EXPECT_EQ(statements_.at(2), "create   index ix_id on T (ID)");
  Helper().CreateIndex("IX_BOTH", "T", "ID", "", true, true);
  Commit();
  EXPECT_TRUE(Helper().RoleExists("Manager"));
  EXPECT_FALSE(Helper().RoleExists("MANAGER"));
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$ROLES where RDB$ROLE_NAME = 'Manager'").AsString(), "vedoucí");
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$INDICES where RDB$INDEX_NAME = 'IX_ID'").AsString(), "popis indexu");
  // A result of 11 needs both a unique flag of 1 and an index type of 1, one from each of the two
  // true flags.
  EXPECT_EQ(Read("select RDB$UNIQUE_FLAG * 10 + RDB$INDEX_TYPE from RDB$INDICES where RDB$INDEX_NAME = 'IX_BOTH'").AsInteger(), 11);
}

TEST_F(DdlTest, SetDBObjectDescriptionPerKind) {
  // The name is trimmed before use, so " T " describes table T.
  Helper().SetDBObjectDescription(" T ", "tabulka", otTable);
  Helper().SetDBObjectDescription("T.ID", "klíč", otColumn);
  Commit();
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME = 'T'").AsString(), "tabulka");
  EXPECT_EQ(Read("select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'T' and RDB$FIELD_NAME = 'ID'")
                .AsString(),
            "klíč");
  // An empty description is written as null, which clears the stored one.
  Helper().SetDBObjectDescription("T", "", otTable);
  Commit();
  EXPECT_TRUE(Read("select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME = 'T'").IsNull());
  statements_.clear();
  try {
    // Generators have no mapping in either lookup, so the call raises before sending anything, as
    // the empty log checks.
    Helper().SetDBObjectDescription("G", "x", otGenerator);
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    // The error text is prefixed with the connection name "IBCCon1" and a CRLF.
    EXPECT_STREQ(e.what(), "IBCCon1:\r\nNeznámý typ databázového objektu 14");
  }
  EXPECT_TRUE(statements_.empty());
}

TEST_F(DdlTest, AlterComputedFieldInPlaceOrByDropAndAdd) {
  Helper().SetDBObjectDescription("T.TOTAL", "součet", otColumn);
  Commit();
  // On the real server this changes the computed source in place.
  Helper().AlterComputedField("T", "TOTAL", "computed by (ID * 3)");
  Commit();
  int32_t position = 0;
  std::string source;
  std::string description;
  EXPECT_TRUE(Helper().GetComputedFieldInfo("T", "TOTAL", position, source, description));
  EXPECT_EQ(source, "(ID * 3)");

  // With the version faked as 2.1, the helper drops the field and adds it back.
  FakeVersion("WI-V2.1.7.18553 Firebird 2.1");
  statements_.clear();
  Helper().AlterComputedField("T", "TOTAL", "computed by (ID * 4)");
  Commit();
  EXPECT_NE(std::find(statements_.begin(), statements_.end(), "alter table T drop TOTAL"), statements_.end());
  EXPECT_TRUE(Helper().GetComputedFieldInfo("T", "TOTAL", position, source, description));
  EXPECT_EQ(source, "(ID * 4)");
  EXPECT_EQ(position, 2) << "back at its old place";
  // The description survives because it is read before the drop and applied again by AddField.
  EXPECT_EQ(description, "součet");

  try {
    // ID is not computed, so the helper raises before sending any DDL.
    Helper().AlterComputedField("T", "ID", "computed by (1)");
    FAIL();
  } catch (const EHIBDACClassHelperError& e) {
    EXPECT_STREQ(e.what(), "IBCCon1:\r\nAtribut \"T\".\"ID\" není typu computed");
  }
}

TEST_F(DdlTest, ServersBelow20WriteDescriptionsIntoTheSystemTables) {
  FakeVersion("WI-V1.5.6.5026 Firebird 1.5");
  // Firebird 3 refuses updates of its system tables, so the statement the old path sends is
  // observed and the server's refusal expected.
  EXPECT_THROW(Helper().SetDBObjectDescription("T", "old", otTable), EIBCError);
  ASSERT_FALSE(statements_.empty());
  // Only the statement text is recorded; the description and name travel as parameters.
  EXPECT_EQ(statements_.back(), "update RDB$RELATIONS set RDB$DESCRIPTION = ? where RDB$RELATION_NAME = ?");
}

}  // namespace
