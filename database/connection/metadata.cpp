// Metadata existence checks and name lists of TIBCConnectionHelper.
#include "database/connection/connection_helper.h"

#include "platform/base/conversions.h"

namespace {

// A catalog table and the condition that selects the object's rows in it; DBObjectExists binds the
// placeholders.
struct ExistenceQuery {
  const char* table;
  const char* condition;  // with the name (or the two column parts) as parameters
};

// Fills query for the given kind and answers true; any kind not listed here, otUser for one,
// answers false and leaves query unchanged.
bool ExistenceQueryFor(TFBDBObjectType kind, ExistenceQuery& query) {
  switch (kind) {
    // RDB$RELATIONS holds views as well as tables, so otTable also finds a view name.
    case otTable: query = {"RDB$RELATIONS", "RDB$RELATION_NAME = ?"}; return true;
    case otView: query = {"RDB$VIEW_RELATIONS", "RDB$VIEW_NAME = ?"}; return true;
    case otTrigger: query = {"RDB$TRIGGERS", "RDB$TRIGGER_NAME = ?"}; return true;
    case otProcedure: query = {"RDB$PROCEDURES", "RDB$PROCEDURE_NAME = ?"}; return true;
    // Only indices with an expression source qualify, so a plain column index such as IX_NAME is
    // not an expression index, while otIndex finds both kinds.
    case otExpressionIndex:
      query = {"RDB$INDICES", "RDB$INDEX_NAME = ? and RDB$EXPRESSION_SOURCE is not null"};
      return true;
    case otException: query = {"RDB$EXCEPTIONS", "RDB$EXCEPTION_NAME = ?"}; return true;
    // The only condition with two placeholders: table first, then field, the order in which
    // DBObjectExists builds params.
    case otColumn: query = {"RDB$RELATION_FIELDS", "RDB$RELATION_NAME = ? and RDB$FIELD_NAME = ?"}; return true;
    case otIndex: query = {"RDB$INDICES", "RDB$INDEX_NAME = ?"}; return true;
    case otRole: query = {"RDB$ROLES", "RDB$ROLE_NAME = ?"}; return true;
    case otGenerator: query = {"RDB$GENERATORS", "RDB$GENERATOR_NAME = ?"}; return true;
    case otFunction: query = {"RDB$FUNCTIONS", "RDB$FUNCTION_NAME = ?"}; return true;
    default: return false;
  }
}

}  // namespace

// Answers with a single-value query over RDB$DATABASE, which has one row, so one value comes back
// whether or not the object exists. Names are bound as parameters and compared with =, so "t" does
// not find table T.
bool TIBCConnectionHelper::DBObjectExists(TFBDBObjectType AObjectType, const std::string& AObjectName,
                                          TIBCTransaction* ATransaction) {
  ExistenceQuery kind{};
  // An unknown kind raises before any query is built.
  if (!ExistenceQueryFor(AObjectType, kind))
    RaiseErrorFmt("Neznámý typ databázového objektu %d", static_cast<int32_t>(AObjectType));
  std::vector<Variant> params;
  // For a column, the name is table and field joined by EncodeFieldName; DecodeFieldName splits it
  // and raises when it cannot, as for "TNAME".
  if (AObjectType == otColumn) {
    std::string table;
    std::string column;
    DecodeFieldName(AObjectName, table, column, true);
    params = {Variant(table), Variant(column)};
  } else {
    params = {Variant(AObjectName)};
  }
  // Only the fixed table and condition are formatted into the text; the names travel as
  // parameters.
  const std::string select = Format("select * from %s where %s", kind.table, kind.condition);
  // Where IsFirebird30() holds, exists(...) is selected as a boolean; a null value counts as
  // false.
  if (IsFirebird30()) {
    const Variant value = QueryValueParams(Format("select exists(%s) from RDB$DATABASE", select), 0, params, ATransaction);
    return !value.IsNull() && value.AsBoolean();
  }
  // Otherwise iif turns the test into 1 or 0, and anything but an integer 1, null included,
  // answers false.
  const Variant value = QueryValueParams(Format("select iif(exists(%s),1,0) from RDB$DATABASE", select), 0, params, ATransaction);
  return value == Variant(int32_t{1});
}

void TIBCConnectionHelper::CheckDBObjectExists(TFBDBObjectType AObjectType, const std::string& AObjectName,
                                               TIBCTransaction* ATransaction) {
  // Raises with the name as given, so a column reports the encoded table.field form.
  if (!DBObjectExists(AObjectType, AObjectName, ATransaction)) RaiseErrorFmt("Databázový objekt \"%s\" neexistuje", AObjectName);
}

// Uses otTable, so a view name answers true as well.
bool TIBCConnectionHelper::RelationExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otTable, AName, ATransaction);
}
bool TIBCConnectionHelper::ViewExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otView, AName, ATransaction);
}
bool TIBCConnectionHelper::ProcedureExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otProcedure, AName, ATransaction);
}
bool TIBCConnectionHelper::IndexExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otIndex, AName, ATransaction);
}
bool TIBCConnectionHelper::RoleExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otRole, AName, ATransaction);
}
bool TIBCConnectionHelper::GeneratorExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otGenerator, AName, ATransaction);
}
bool TIBCConnectionHelper::FunctionExists(const std::string& AName, TIBCTransaction* ATransaction) {
  return DBObjectExists(otFunction, AName, ATransaction);
}
// Joins table and field into the one name that DBObjectExists decodes again.
bool TIBCConnectionHelper::FieldExists(const std::string& ATableName, const std::string& AFieldName,
                                       TIBCTransaction* ATransaction) {
  return DBObjectExists(otColumn, EncodeFieldName(ATableName, AFieldName), ATransaction);
}

// Always uses the iif form, whatever the server. A name that exists but belongs to another
// constraint type, such as a primary key, answers false.
bool TIBCConnectionHelper::ForeignKeyConstraintExists(const std::string& AName, TIBCTransaction* ATransaction) {
  const Variant value = QueryValueParams(
      "select iif(exists(select * from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_NAME = ? and "
      "RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'),1,0) from RDB$DATABASE",
      0, {Variant(AName)}, ATransaction);
  return value == Variant(int32_t{1});
}

// Works on the connection's list of table names instead of a catalog query and compares with
// SameText, so case is ignored; each call fetches and scans the whole list.
bool TIBCConnectionHelper::TableExists(const std::string& ATableName) {
  TStrings names;
  c_.GetTableNames(names, true, false);
  for (const auto& name : names)
    if (SameText(name, ATableName)) return true;
  return false;
}

// Clears AList and builds one select, each false flag adding a filter. Without tables only rows
// with view BLR remain, and without views only rows lacking it, so both false select nothing and
// the result is 0. Trim strips the blank padding of the fixed-length catalog names.
int32_t TIBCConnectionHelper::GetRelationNames(TStrings& AList, bool ATables, bool AViews, bool ASystem,
                                               const THDBStringArray& AIgnore, TIBCTransaction* ATransaction) {
  AList.clear();
  std::string sql = "select Trim(RDB$RELATION_NAME) from RDB$RELATIONS ";
  if (!ATables) sql = AddWhereCondition(sql, "RDB$VIEW_BLR is not null");
  if (!AViews) sql = AddWhereCondition(sql, "RDB$VIEW_BLR is null");
  // A zero system flag alone would keep PLG$ relations, so they are excluded by name.
  if (!ASystem) sql = AddWhereCondition(sql, "RDB$SYSTEM_FLAG = 0 and (not RDB$RELATION_NAME starting with 'PLG$')");
  // An empty ignore list gives an empty string and adds no condition.
  const std::string ignore = StringArrayToInList(AIgnore);
  if (!ignore.empty()) sql = AddWhereCondition(sql, "not RDB$RELATION_NAME " + ignore);
  return QueryStrings(AList, sql, ATransaction);
}

int32_t TIBCConnectionHelper::GetIndexNames(TStrings& AList, bool AActive, bool AInactive, bool ASystem,
                                            const std::string& ATableName, const THDBStringArray& AIgnore,
                                            TIBCTransaction* ATransaction) {
  // The table name is trimmed and checked first, so an unknown table raises before AList is
  // cleared and leaves the list as it was.
  const std::string table = Trim(ATableName);
  if (!table.empty()) CheckDBObjectExists(otTable, table, ATransaction);
  AList.clear();
  std::string sql = "select Trim(RDB$INDEX_NAME) from RDB$INDICES ";
  // A null RDB$INDEX_INACTIVE counts as active; with AActive false, only indices whose flag is set
  // to a nonzero value remain.
  if (!AActive) sql = AddWhereCondition(sql, "coalesce(RDB$INDEX_INACTIVE,0) <> 0");
  // "is distinct from" keeps rows whose flag is null, which a plain <> 1 would drop.
  if (!AInactive) sql = AddWhereCondition(sql, "RDB$INDEX_INACTIVE is distinct from 1");
  if (!ASystem) {
    // Only names starting with RDB$ or MON$ count as system indices, so a constraint index with
    // its own name, such as PK_T, stays listed.
    sql = AddWhereCondition(sql, "not RDB$INDEX_NAME starting with 'RDB$'");
    sql = AddWhereCondition(sql, "not RDB$INDEX_NAME starting with 'MON$'");
  }
  if (!table.empty()) sql = AddWhereCondition(sql, "RDB$RELATION_NAME = :P_TABLENAME");
  const std::string ignore = StringArrayToInList(AIgnore);
  if (!ignore.empty()) sql = AddWhereCondition(sql, "not RDB$INDEX_NAME " + ignore);
  // The table placeholder is in the text only when a table was given, so parameters are passed
  // only then.
  if (!table.empty()) return QueryStringsParams(AList, sql, {Variant(table)}, ATransaction);
  return QueryStrings(AList, sql, ATransaction);
}

int32_t TIBCConnectionHelper::GetProcedureNames(TStrings& AList, const THDBStringArray& AIgnore,
                                                TIBCTransaction* ATransaction) {
  AList.clear();
  std::string sql = "select Trim(RDB$PROCEDURE_NAME) from RDB$PROCEDURES ";
  const std::string ignore = StringArrayToInList(AIgnore);
  // Appends the where clause directly, since it is the only condition; system procedures are not
  // filtered.
  if (!ignore.empty()) sql += " where not RDB$PROCEDURE_NAME " + ignore;
  return QueryStrings(AList, sql, ATransaction);
}

// Unlike the other name lists, AList is not cleared here before QueryStrings. A null system flag
// counts as a user generator.
int32_t TIBCConnectionHelper::GetGeneratorNames(TStrings& AList, bool ASystem, TIBCTransaction* ATransaction) {
  std::string sql = "select Trim(RDB$GENERATOR_NAME) from RDB$GENERATORS ";
  if (!ASystem) sql = AddWhereCondition(sql, "coalesce(RDB$SYSTEM_FLAG,0) = 0");
  return QueryStrings(AList, sql, ATransaction);
}

std::string TIBCConnectionHelper::GetTablePrimaryKeyConstraint(const std::string& ATableName,
                                                               TIBCTransaction* ATransaction) {
  // Raises for an unknown table, so an empty result only means a table without a primary key.
  CheckDBObjectExists(otTable, ATableName, ATransaction);
  const Variant value = QueryValueParams(
      "select RDB$CONSTRAINT_NAME from RDB$RELATION_CONSTRAINTS where RDB$RELATION_NAME = :P_TABLENAME and "
      "upper(RDB$CONSTRAINT_TYPE) = 'PRIMARY KEY' ",
      0, {Variant(ATableName)}, ATransaction);
  // No row gives an empty string; Trim removes the catalog padding.
  return Trim(VarToStr(value));
}

// Reads one column's computed source, 1-based position and description, and answers whether the
// column is computed. The existence check raises first for an unknown table or column.
bool TIBCConnectionHelper::GetComputedFieldInfo(const std::string& ATableName, const std::string& AFieldName,
                                                int32_t& APosition, std::string& ASource, std::string& ADescription,
                                                TIBCTransaction* ATransaction) {
  CheckDBObjectExists(otColumn, EncodeFieldName(ATableName, AFieldName), ATransaction);
  // Joins the column to its domain in RDB$FIELDS, where the computed source lives; both names are
  // trimmed before comparing, and the parameters come field first to match the placeholder order.
  const Variant row = QueryValuesParams(
      "select F.RDB$COMPUTED_SOURCE, RF.RDB$FIELD_POSITION + 1, RF.RDB$DESCRIPTION from RDB$RELATION_FIELDS RF inner "
      "join RDB$FIELDS F on F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE where trim(RF.RDB$FIELD_NAME) = :P_FIELD_NAME and "
      "trim(RF.RDB$RELATION_NAME) = :P_TABLE_NAME",
      {Variant(AFieldName), Variant(ATableName)}, ATransaction);
  if (row.IsNull()) RaiseErrorFmt("Databázový objekt \"%s\" neexistuje", EncodeFieldName(ATableName, AFieldName));
  ASource = VarToStr(row[0]);
  if (row[1].IsNull()) RaiseErrorFmt("Atribut \"%s\".\"%s\" nemá pozici", ATableName, AFieldName);
  // The query added 1 to the 0-based RDB$FIELD_POSITION, so TOTAL, the third column of T, gives 3.
  APosition = row[1].AsInteger();
  ADescription = VarToStr(row[2]);
  // A column without computed source answers false but still fills position and description.
  return !ASource.empty();
}
