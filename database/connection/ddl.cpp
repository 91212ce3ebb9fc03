// DDL statements and object descriptions of TIBCConnectionHelper.
#include "database/connection/connection_helper.h"

#include "platform/base/conversions.h"
#include "platform/fb/sql_parser.h"

namespace {

// A name inside a template that quotes it: always quoted, double quotes doubled.
std::string Quoted(const std::string& name) { return QuoteIdentifier(name); }
// A name inside a template that does not quote it: plain names as they are, others quoted.
std::string Bare(const std::string& name) { return QuoteIdentifierIfNeeded(name); }

// The name under which the server stores an identifier written with Bare().
std::string StoredName(const std::string& name) { return IsPlainIdentifier(name) ? UpperCase(name) : name; }

// Where the pre-2.0 path writes a description: the system table and the column that holds the
// object's name.
struct DescriptionTarget {
  const char* table;
  const char* nameColumn;
};

// Fills target for kinds that have a description column and returns false for any other kind.
// Tables and views share RDB$RELATIONS; plain and expression indexes share RDB$INDICES. It accepts
// the same kinds as CommentKeywordFor.
bool DescriptionTargetFor(TFBDBObjectType kind, DescriptionTarget& target) {
  switch (kind) {
    case otTable:
    case otView: target = {"RDB$RELATIONS", "RDB$RELATION_NAME"}; return true;
    case otTrigger: target = {"RDB$TRIGGERS", "RDB$TRIGGER_NAME"}; return true;
    case otProcedure: target = {"RDB$PROCEDURES", "RDB$PROCEDURE_NAME"}; return true;
    case otExpressionIndex:
    case otIndex: target = {"RDB$INDICES", "RDB$INDEX_NAME"}; return true;
    case otException: target = {"RDB$EXCEPTIONS", "RDB$EXCEPTION_NAME"}; return true;
    case otColumn: target = {"RDB$RELATION_FIELDS", "RDB$FIELD_NAME"}; return true;
    case otRole: target = {"RDB$ROLES", "RDB$ROLE_NAME"}; return true;
    default: return false;
  }
}

// The object word after "comment on", or nullptr for kinds that have no such word, which the
// caller turns into an error.
const char* CommentKeywordFor(TFBDBObjectType kind) {
  switch (kind) {
    case otTable: return "TABLE";
    case otView: return "VIEW";
    case otTrigger: return "TRIGGER";
    case otProcedure: return "PROCEDURE";
    case otExpressionIndex:
    case otIndex: return "INDEX";
    case otException: return "EXCEPTION";
    case otColumn: return "COLUMN";
    case otRole: return "ROLE";
    default: return nullptr;
  }
}

}  // namespace

void TIBCConnectionHelper::CreateDomain(const std::string& ADomainName, const std::string& ADataType,
                                        const std::string& ADescription, TIBCTransaction* ATransaction) {
  // Quoted() keeps the domain name's exact case, so the unquoted name in the update below matches
  // the stored RDB$FIELD_NAME.
  ExecSQLStatement(Format("create Domain %s as %s", Quoted(ADomainName), ADataType), ATransaction);
  const std::string description = Trim(ADescription);
  // A blank description sends nothing beyond the create.
  if (description.empty()) return;
  if (IsFirebird20()) {
    ExecSQLStatement(Format("comment on domain %s is %s", Quoted(ADomainName), QuoteLiteral(description)), ATransaction);
  } else {
    // Servers without the comment statement get the description written straight into RDB$FIELDS.
    // With no transaction given, the connection's default one is used.
    QueryValueParams("update RDB$FIELDS set RDB$DESCRIPTION = ? where RDB$FIELD_NAME = ?", -1,
                     {Variant(description), Variant(ADomainName)}, ATransaction ? ATransaction : c_.DefaultTransaction());
  }
}

void TIBCConnectionHelper::AddField(const std::string& ATableName, const std::string& AFieldName,
                                    const std::string& ADataType, const std::string& ADescription, int32_t APosition,
                                    TIBCTransaction* ATransaction) {
  ExecSQLStatement(Format("alter table %s add %s %s", Quoted(ATableName), Quoted(AFieldName), ADataType), ATransaction);
  // A position of zero or less leaves the column where the add put it.
  if (APosition > 0)
    ExecSQLStatement(Format("alter table %s alter %s position %d", Quoted(ATableName), Quoted(AFieldName), APosition),
                     ATransaction);
  const std::string description = Trim(ADescription);
  // The names are trimmed and quoted here, so the comment targets the names just created.
  if (!description.empty())
    ExecSQLStatement(Format("comment on column %s.%s is %s", Quoted(Trim(ATableName)), Quoted(Trim(AFieldName)),
                            QuoteLiteral(description)),
                     ATransaction);
}

void TIBCConnectionHelper::AlterComputedField(const std::string& ATableName, const std::string& AFieldName,
                                              const std::string& ANewSource, TIBCTransaction* ATransaction) {
  int32_t position = 0;
  std::string source;
  std::string description;
  // The field's current position and description are read first, because the drop-and-add path
  // below needs them to restore both.
  if (!GetComputedFieldInfo(ATableName, AFieldName, position, source, description, ATransaction))
    RaiseErrorFmt("Atribut \"%s\".\"%s\" není typu computed", ATableName, AFieldName);
  // Servers from 2.5 change the computed expression in place. ANewSource carries the whole
  // "computed by (...)" clause.
  if (IsFirebird25()) {
    ExecSQLStatement(Format("alter table %s alter %s %s", Bare(ATableName), Bare(AFieldName), ANewSource), ATransaction);
    return;
  }
  // Older servers cannot alter a computed field. It is dropped and added back with the same
  // position and description; any object that depends on the field must allow the drop.
  ExecSQLStatement(Format("alter table %s drop %s", Bare(ATableName), Bare(AFieldName)), ATransaction);
  AddField(ATableName, AFieldName, ANewSource, description, position, ATransaction);
}

void TIBCConnectionHelper::CreateGenerator(const std::string& AGenName, int64_t AValue, const std::string& ADescription,
                                           TIBCTransaction* ATransaction) {
  ExecSQLStatement(Format("create generator %s", Bare(AGenName)), ATransaction);
  // The new generator starts at its default value, so it is set at once to AValue.
  SetGeneratorValue(AGenName, AValue, ATransaction);
  const std::string description = Trim(ADescription);
  if (description.empty()) return;
  if (IsFirebird20()) {
    // Bare() matches the create statement, so a plain name is uppercased here as it was there.
    ExecSQLStatement(Format("comment on GENERATOR %s is %s", Bare(AGenName), QuoteLiteral(description)), ATransaction);
  } else {
    QueryValueParams("update RDB$GENERATORS set RDB$DESCRIPTION = ? where RDB$GENERATOR_NAME = ?", -1,
                     {Variant(description), Variant(AGenName)}, ATransaction ? ATransaction : c_.DefaultTransaction());
  }
}

void TIBCConnectionHelper::SetGeneratorValue(const std::string& AGenName, int64_t AValue, TIBCTransaction* ATransaction) {
  // AValue is a full int64_t; the tests check that 5000000000 and -7 both round-trip.
  ExecSQLStatement(Format("set generator %s to %d", Bare(AGenName), AValue), ATransaction);
}

void TIBCConnectionHelper::CreateIndex(const std::string& AIndexName, const std::string& ATableName,
                                       const std::string& AColumns, const std::string& ADescription, bool AUnique,
                                       bool ADescending, TIBCTransaction* ATransaction) {
  // An unset flag leaves an empty word and extra spaces, which the server accepts.
  ExecSQLStatement(Format("create %s %s index %s on %s (%s)", AUnique ? "UNIQUE" : "", ADescending ? "DESCENDING" : "",
                          Bare(AIndexName), Bare(ATableName), AColumns),
                   ATransaction);
  const std::string description = Trim(ADescription);
  // Bare() leaves plain names unquoted, so the server stores them in upper case. StoredName()
  // gives that form, which the quoted comment needs: "ix_id" becomes "IX_ID".
  if (!description.empty()) SetDBObjectDescription(StoredName(Trim(AIndexName)), description, otIndex, ATransaction);
}

void TIBCConnectionHelper::CreateRole(const std::string& ARoleName, const std::string& ADescription,
                                      TIBCTransaction* ATransaction) {
  // Roles are always quoted, so "Manager" and "MANAGER" stay different roles.
  ExecSQLStatement(Format("Create Role %s", Quoted(ARoleName)), ATransaction);
  const std::string description = Trim(ADescription);
  if (!description.empty()) SetDBObjectDescription(ARoleName, description, otRole, ATransaction);
}

void TIBCConnectionHelper::DropDomain(const std::string& ADomainName, TIBCTransaction* ATransaction) {
  ExecSQLStatement(Format("drop domain %s", Quoted(ADomainName)), ATransaction);
}

void TIBCConnectionHelper::DropField(const std::string& ATableName, const std::string& AFieldName,
                                     TIBCTransaction* ATransaction) {
  ExecSQLStatement(Format("alter table %s drop %s", Quoted(ATableName), Quoted(AFieldName)), ATransaction);
}

void TIBCConnectionHelper::SetDBObjectDescription(const std::string& AObjectName, const std::string& ADescription,
                                                  TFBDBObjectType AObjectType, TIBCTransaction* ATransaction) {
  // Name and description are trimmed on both paths, so " T " describes T and a blank description
  // clears it.
  const std::string name = Trim(AObjectName);
  const std::string description = Trim(ADescription);
  if (IsFirebird20()) {
    const char* keyword = CommentKeywordFor(AObjectType);
    // Unknown kinds raise before any statement is sent.
    if (!keyword) RaiseErrorFmt("Neznámý typ databázového objektu %d", static_cast<int32_t>(AObjectType));
    std::string written;
    if (AObjectType == otColumn) {
      std::string table;
      std::string column;
      // A column comes as "table.column" and is split so each part can be quoted on its own, for
      // example "T.ID" becomes "T" and "ID".
      DecodeFieldName(name, table, column, true);
      written = Quoted(table) + "." + Quoted(column);
    } else {
      written = Quoted(name);
    }
    // An empty description becomes SQL null, which removes the comment.
    ExecSQLStatement(Format("comment on %s %s is %s", keyword, written, description.empty() ? std::string("null") : QuoteLiteral(description)),
                     ATransaction);
    return;
  }
  DescriptionTarget target{};
  if (!DescriptionTargetFor(AObjectType, target))
    RaiseErrorFmt("Neznámý typ databázového objektu %d", static_cast<int32_t>(AObjectType));
  // The same null rule holds on this path: an empty description stores null.
  const Variant value = description.empty() ? Variant::Null() : Variant(description);
  TIBCTransaction* transaction = ATransaction ? ATransaction : c_.DefaultTransaction();
  if (AObjectType == otColumn) {
    std::string table;
    std::string column;
    DecodeFieldName(name, table, column, true);
    // Columns need both the table and the field name, because field names repeat across tables.
    QueryValueParams("update RDB$RELATION_FIELDS set RDB$DESCRIPTION = ? where RDB$RELATION_NAME = ? and RDB$FIELD_NAME = ?",
                     -1, {value, Variant(table), Variant(column)}, transaction);
    return;
  }
  // The table and column names come from the fixed mapping only; the object's name travels as a
  // parameter.
  QueryValueParams(Format("update %s set RDB$DESCRIPTION = ? where %s = ?", target.table, target.nameColumn), -1,
                   {value, Variant(name)}, transaction);
}
