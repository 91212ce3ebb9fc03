// The privilege set and the privilege operations of TIBCConnectionHelper.
#include "database/connection/privileges.h"

#include "database/connection/connection_helper.h"
#include "platform/base/conversions.h"
#include "platform/fb/sql_parser.h"

// Returns an empty string for any value outside the nine enumerators, so a caller that joins words
// gets nothing for such a value.
std::string PrivilegeWord(TFBDBPrivilege APrivilege) {
  switch (APrivilege) {
    case pvUnknown: return "UNKNOWN";
    case pvSelect: return "SELECT";
    case pvInsert: return "INSERT";
    case pvUpdate: return "UPDATE";
    case pvDelete: return "DELETE";
    case pvExecute: return "EXECUTE";
    case pvReferences: return "REFERENCES";
    case pvUsage: return "USAGE";
    case pvGrant: return "GRANT";
  }
  return "";
}

std::string TFBDBPrivileges::ToString() const {
  // USAGE is listed before REFERENCES although its ordinal is higher, so {pvReferences, pvUsage}
  // gives "USAGE,REFERENCES". Bits 9 and above never appear in the text.
  static constexpr TFBDBPrivilege kOrder[] = {pvUnknown, pvSelect,  pvInsert,     pvUpdate, pvDelete,
                                              pvExecute, pvUsage,   pvReferences, pvGrant};
  std::string text;
  for (TFBDBPrivilege p : kOrder) {
    if (!Has(p)) continue;
    // A comma goes before every word except the first, so there is no trailing separator and an
    // empty set gives "".
    if (!text.empty()) text += ",";
    text += PrivilegeWord(p);
  }
  return text;
}

namespace {

// Role membership rows are matched without any field condition. The group by returns each
// privilege letter once, even when several rows carry it.
constexpr const char* kMembershipQuery =
    "select Trim(RDB$PRIVILEGE) as RDB_PRIVILEGE from RDB$USER_PRIVILEGES where RDB$USER = :P_USERNAME and "
    "RDB$RELATION_NAME = :P_OBJECTNAME and       RDB$USER_TYPE = :P_USERTYPE and RDB$OBJECT_TYPE = :P_OBJECTTYPE "
    "group by RDB_PRIVILEGE";
// "is not distinct from" lets a NULL parameter match rows whose RDB$FIELD_NAME is NULL. A table
// query therefore sees only whole-object grants, and a column query sees only that column's
// grants.
constexpr const char* kPrivilegeQuery =
    "select Trim(RDB$PRIVILEGE) as RDB_PRIVILEGE from RDB$USER_PRIVILEGES where RDB$USER = :P_USERNAME and "
    "RDB$RELATION_NAME = :P_OBJECTNAME and       RDB$USER_TYPE = :P_USERTYPE and RDB$OBJECT_TYPE = :P_OBJECTTYPE "
    "and       RDB$FIELD_NAME is not distinct from :P_FIELDNAME group by RDB_PRIVILEGE";

// The object kind the server stores in RDB$OBJECT_TYPE: views and columns are stored as relations.
int32_t StoredObjectType(TFBDBObjectType kind) {
  return kind == otView || kind == otColumn ? static_cast<int32_t>(otTable) : static_cast<int32_t>(kind);
}

// Users and tables are named bare in GRANT and REVOKE. Other grantee kinds get their object
// keyword, so a trigger grantee becomes "TRIGGER TR".
std::string GranteeKeyword(TFBDBObjectType userType) {
  if (userType == otTable || userType == otUser) return "";
  return FBDBObjectTypeKeyword(userType);
}

}  // namespace

TFBDBPrivileges TIBCConnectionHelper::GetPrivileges(const std::string& AUserName, const std::string& AObjectName,
                                                    TFBDBObjectType AUserType, TFBDBObjectType AObjectType,
                                                    TIBCTransaction* ATransaction) {
  TFBDBPrivileges result;
  CheckConnected();
  // The connection and the object are checked first, so a missing object raises even for the
  // RDB$ADMIN role.
  CheckDBObjectExists(AObjectType, AObjectName, ATransaction);
  // SameText lets "rdb$admin" match as well. The fixed set is bits 1 to 6 and 8, which is the
  // integer 382, and it has no USAGE.
  if (AUserType == otRole && SameText(AUserName, "RDB$ADMIN"))
    return TFBDBPrivileges{pvSelect, pvInsert, pvUpdate, pvDelete, pvExecute, pvReferences, pvGrant};
  std::string objectName = AObjectName;
  std::string fieldName;
  // For otColumn a name such as "T.C" is split into object "T" and field "C". For any other kind,
  // fieldName stays empty.
  if (AObjectType == otColumn) DecodeFieldName(AObjectName, objectName, fieldName, true);
  TStrings letters;
  // The grantee type is bound as its own ordinal, while the object type goes through
  // StoredObjectType.
  const std::vector<Variant> common = {Variant(AUserName), Variant(objectName), Variant(static_cast<int32_t>(AUserType)),
                                       Variant(StoredObjectType(AObjectType))};
  // Only a user's membership of a role goes through the membership query.
  if (AUserType == otUser && AObjectType == otRole) {
    QueryStringsParams(letters, kMembershipQuery, common, ATransaction);
  } else {
    std::vector<Variant> params = common;
    params.push_back(StrToVariantOrNull(fieldName));
    // A Null value binds as NULL; QueryStringsParams leaves only empty (unassigned) values out.
    QueryStringsParams(letters, kPrivilegeQuery, params, ATransaction);
  }
  // Each letter is mapped to one member: "G" becomes pvUsage and "M" becomes pvGrant. Letters not
  // listed here are dropped.
  for (const auto& letter : letters) {
    if (letter == "S") result.Include(pvSelect);
    else if (letter == "I") result.Include(pvInsert);
    else if (letter == "U") result.Include(pvUpdate);
    else if (letter == "D") result.Include(pvDelete);
    else if (letter == "X") result.Include(pvExecute);
    else if (letter == "R") result.Include(pvReferences);
    else if (letter == "G") result.Include(pvUsage);
    else if (letter == "M") result.Include(pvGrant);
  }
  return result;
}

TFBDBPrivileges TIBCConnectionHelper::GrantPrivileges(const std::string& AUserName, const std::string& AObjectName,
                                                      TFBDBObjectType AUserType, TFBDBObjectType AObjectType,
                                                      TFBDBPrivileges APrivileges, TIBCTransaction* ATransaction) {
  // An empty set skips the statement and only reads back what is already held.
  if (!APrivileges.IsEmpty()) {
    // pvGrant stands for role membership, which this statement form does not grant.
    if (APrivileges.Has(pvUnknown) || APrivileges.Has(pvGrant))
      RaiseErrorFmt("Oprávnění %s nelze přidělit příkazem GRANT", APrivileges.ToString());
    // Any bit from 9 upward is refused, for example one from FromInteger(1 << 12), since ToString
    // has no word for it.
    if (APrivileges.Value >> 9)
      RaiseErrorFmt("Neznámá oprávnění v sadě %d", APrivileges.AsInteger());
    // Tables, views and columns take no keyword after ON. The empty keyword leaves two spaces in
    // the text, as in "on  T".
    const std::string objectKeyword =
        AObjectType == otTable || AObjectType == otView || AObjectType == otColumn ? "" : FBDBObjectTypeKeyword(AObjectType);
    const std::string granteeKeyword = GranteeKeyword(AUserType);
    std::string objectName = AObjectName;
    std::string privilegeList;
    if (AObjectType == otColumn) {
      std::string column;
      DecodeFieldName(AObjectName, objectName, column, true);
      // Whatever is left after removing UPDATE and REFERENCES is refused before any statement
      // runs.
      TFBDBPrivileges other = APrivileges;
      other.Exclude(pvUpdate);
      other.Exclude(pvReferences);
      // Firebird keeps column lists only for UPDATE and REFERENCES; other words would apply to the
      // whole table.
      if (!other.IsEmpty()) RaiseErrorFmt("Oprávnění %s nelze přidělit pro sloupec \"%s\"", other.ToString(), AObjectName);
      // Column C gives " ( C ) ", so {pvUpdate, pvReferences} becomes "UPDATE ( C ) ,REFERENCES (
      // C ) ".
      const std::string columnList = " ( " + QuoteIdentifierIfNeeded(column) + " ) ";
      for (TFBDBPrivilege p : {pvUpdate, pvReferences}) {
        if (!APrivileges.Has(p)) continue;
        if (!privilegeList.empty()) privilegeList += ",";
        privilegeList += PrivilegeWord(p) + columnList;
      }
    } else {
      // Other kinds use the set's words directly, for example "SELECT,INSERT".
      privilegeList = APrivileges.ToString();
    }
    // Each name goes through QuoteIdentifierIfNeeded, so a name containing a comma or a space is
    // quoted as one identifier and is not read as a list.
    ExecSQLStatement(Format("grant %s on %s %s to %s %s", privilegeList, objectKeyword, QuoteIdentifierIfNeeded(objectName),
                            granteeKeyword, QuoteIdentifierIfNeeded(AUserName)),
                     ATransaction);
  }
  // Read back in the transaction that holds the grant: a private transaction would not see it
  // before the caller commits.
  return GetPrivileges(AUserName, AObjectName, AUserType, AObjectType,
                       ATransaction ? ATransaction : c_.DefaultTransaction());
}

void TIBCConnectionHelper::RevokeAllPrivileges(const std::string& AUserName, const std::string& AObjectName,
                                               TFBDBObjectType AUserType, TFBDBObjectType AObjectType,
                                               TIBCTransaction* ATransaction) {
  const std::string granteeKeyword = GranteeKeyword(AUserType);
  const std::string grantee = QuoteIdentifierIfNeeded(AUserName);
  const std::string object = QuoteIdentifierIfNeeded(AObjectName);
  std::string sql;
  // Columns and any kind not listed reach the default case and raise before any statement runs.
  switch (AObjectType) {
    case otTable:
    case otView: sql = Format("revoke all on %s from %s %s", object, granteeKeyword, grantee); break;
    case otProcedure:
    case otFunction:
      sql = Format("revoke execute on %s %s from %s %s", FBDBObjectTypeKeyword(AObjectType), object, granteeKeyword, grantee);
      break;
    case otGenerator:
    case otException:
      sql = Format("revoke usage on %s %s from %s %s", FBDBObjectTypeKeyword(AObjectType), object, granteeKeyword, grantee);
      break;
    // For a role object this removes membership, as in "revoke R_APP from  U3".
    case otRole: sql = Format("revoke %s from %s %s", object, granteeKeyword, grantee); break;
    default:
      throw EHIBDACClassHelperError(Format("Neznámý typ databázového objektu %d", static_cast<int32_t>(AObjectType)));
  }
  ExecSQLStatement(sql, ATransaction);
}

void TIBCConnectionHelper::SetPrivileges(const std::string& AUserName, const std::string& AObjectName,
                                         TFBDBObjectType AUserType, TFBDBObjectType AObjectType,
                                         TFBDBPrivileges APrivileges, TIBCTransaction* ATransaction) {
  // The revoke runs first in the same transaction, so the following grant leaves exactly
  // APrivileges rather than their union with the old set.
  RevokeAllPrivileges(AUserName, AObjectName, AUserType, AObjectType, ATransaction);
  GrantPrivileges(AUserName, AObjectName, AUserType, AObjectType, APrivileges, ATransaction);
}
