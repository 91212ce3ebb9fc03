/*
 * Wraps one TIBCConnection, c_, with checks that raise EHIBDACClassHelperError prefixed by the
 * connection's name. It also provides factories for queries, statements and transactions set up
 * for the connection's mode, and shortcuts that run a query and return one value, one row or one
 * column. Each shortcut goes through PrepareQuery, which either checks and uses the caller's
 * transaction or creates a private one. The caller must keep that private transaction alive while
 * the query is used. SetDBName splits a connection string into server, port, database and
 * protocol, and may only run while disconnected.
 */
#include "database/connection/connection_helper.h"

#include "platform/base/conversions.h"
#include "platform/fb/sql_parser.h"

namespace {

// Used between the connection name and the message, and between listed user names.
constexpr const char* kLineBreak = "\r\n";

}  // namespace

// Turns a false answer from a progress listener into the cancellation error.
void CheckContinue(bool AContinue) {
  if (!AContinue) throw EHIBDACClassHelperError("Stornováno uživatelem");
}

std::string AddWhereCondition(const std::string& ASQL, const std::string& ACondition) {
  return AddWhere(ASQL, ACondition);
}

Variant StrToVariantOrNull(const std::string& AText) {
  const std::string trimmed = Trim(AText);
  // "  " becomes Null; " a " becomes "a".
  return trimmed.empty() ? Variant::Null() : Variant(trimmed);
}

std::string FBDBObjectTypeKeyword(TFBDBObjectType AObjectType) {
  switch (AObjectType) {
    case otView: return "VIEW";
    case otTrigger: return "TRIGGER";
    case otProcedure: return "PROCEDURE";
    case otException: return "EXCEPTION";
    case otUser: return "USER";
    case otRole: return "ROLE";
    case otGenerator: return "GENERATOR";
    case otFunction: return "FUNCTION";
    default:
      // Any type not listed is refused, and the message shows its numeric value.
      throw EHIBDACClassHelperError(Format("Neznámý typ databázového objektu %d", static_cast<int32_t>(AObjectType)));
  }
}

// CreateQuery applies this setup when the connection's options ask for disconnected mode. The
// query caches updates, fetches all rows, reads blobs without deferral and commits automatically.
void TIBCQueryHelper::SetDisconnectedMode(TIBCQuery& AQuery) {
  AQuery.CachedUpdates = true;
  AQuery.FetchAll = true;
  AQuery.Options.LocalMasterDetail = true;
  AQuery.Options.DeferredBlobRead = false;
  AQuery.AutoCommit = true;
}

// --- errors and checks ------------------------------------------------------------------------

void TIBCConnectionHelper::RaiseError(const std::string& AMsg) const {
  // The result looks like "IBCCon1:\r\n<message>", which is the form the blob tests expect.
  throw EHIBDACClassHelperError(Format("%s:%s%s", c_.Name, kLineBreak, AMsg));
}

void TIBCConnectionHelper::CheckConnected() const {
  // In disconnected mode a closed connection still passes this check.
  if (!c_.Connected() && !c_.Options.DisconnectedMode) RaiseError("Připojení k databázi není aktivní");
}

void TIBCConnectionHelper::CheckNotConnected() const {
  if (c_.Connected()) RaiseError("Připojení k databázi je aktivní");
}

void TIBCConnectionHelper::CheckTransaction(const TIBCTransaction* ATransaction) const {
  CheckConnected();
  if (!ATransaction->ServesConnection(&c_)) RaiseErrorFmt("\"%s\" je přiřazen k jiné databázi!", ATransaction->Name);
}

void TIBCConnectionHelper::CheckBlobField(const TIBCField* AField) const {
  CheckConnected();
  // The checks run in order: connection, then the field has a dataset, then the dataset belongs to
  // this connection.
  if (AField->DataSet() == nullptr) RaiseErrorFmt("TField \"%s\" není typ TCustomIBCDataset!", AField->FieldName());
  if (AField->DataSet()->Connection() != &c_) RaiseErrorFmt("TField \"%s\" je přiřazen k jiné databázi!", AField->FieldName());
}

void TIBCConnectionHelper::CheckSingleUser() {
  TStrings names;
  // If GetAttachedUserNames returns true the check passes. Otherwise the names it filled in are
  // listed one per line in the error.
  if (GetAttachedUserNames(&names)) return;
  std::string text;
  for (const auto& name : names) text += name + kLineBreak;
  RaiseErrorFmt("Nelze pokračovat, k databázi jsou připojeni jiní uživatelé%s%s", kLineBreak, text);
}

// --- objects, statements and queries ------------------------------------------------------------

std::unique_ptr<TIBCQuery> TIBCConnectionHelper::CreateQuery() const {
  auto query = std::make_unique<TIBCQuery>(&c_);
  if (c_.Options.DisconnectedMode)
    TIBCQueryHelper::SetDisconnectedMode(*query);
  else
    query->AutoCommit = false;
  return query;
}

std::unique_ptr<TIBCSQL> TIBCConnectionHelper::CreateSQL() const {
  auto sql = std::make_unique<TIBCSQL>(&c_);
  sql->AutoCommit = false;
  return sql;
}

std::unique_ptr<TIBCTransaction> TIBCConnectionHelper::CreateTransaction() const {
  auto transaction = std::make_unique<TIBCTransaction>(&c_, c_.Name + "Transaction");
  // Transactions made here have rollback as their default close action.
  transaction->DefaultCloseAction = TIBCTransactionAction::taRollback;
  return transaction;
}

void TIBCConnectionHelper::ExecSQLStatement(const std::string& ASQL, TIBCTransaction* ATransaction) {
  if (ATransaction)
    CheckTransaction(ATransaction);
  else
    CheckConnected();
  auto statement = CreateSQL();
  // Without a transaction the statement runs in the connection's default transaction, and nothing
  // is committed here.
  statement->SetTransaction(ATransaction ? ATransaction : c_.DefaultTransaction());
  statement->AutoCommit = false;
  statement->SetSQL(ASQL);
  statement->Execute();
}

std::unique_ptr<TIBCQuery> TIBCConnectionHelper::PrepareQuery(const std::string& ASQL, TIBCTransaction* ATransaction,
                                                              std::unique_ptr<TIBCTransaction>& APrivate) {
  if (ATransaction)
    CheckTransaction(ATransaction);
  else
    CheckConnected();
  auto query = CreateQuery();
  if (ATransaction) {
    query->SetTransaction(ATransaction);
    query->AutoCommit = false;
  } else {
    APrivate = CreateTransaction();
    query->SetTransaction(APrivate.get());
  }
  query->SetSQL(ASQL);
  return query;
}

Variant TIBCConnectionHelper::QueryValueParams(const std::string& ASQL, int32_t AFieldNo,
                                               const std::vector<Variant>& AParams, TIBCTransaction* ATransaction) {
  std::unique_ptr<TIBCTransaction> privateTransaction;
  // Declared after the transaction so that it goes first.
  std::unique_ptr<TIBCQuery> query = PrepareQuery(ASQL, ATransaction, privateTransaction);
  // A parameter count that does not match the given values is refused before anything runs.
  if (static_cast<uint16_t>(query->ParamCount()) != AParams.size()) RaiseError("Nesprávný počet parametrů pro dotaz");
  for (size_t i = 0; i < AParams.size(); ++i) query->Params(static_cast<int>(i)).SetValue(AParams[i]);
  query->Execute();
  Variant result = Variant::Null();
  // The result is Null when no row or no result set comes back, or when AFieldNo is negative.
  // Execute is used, so a statement without a result set also gives Null.
  if (query->Active() && query->RecordCount() > 0 && !query->Eof() && AFieldNo >= 0)
    result = query->Fields(AFieldNo).AsVariant();
  query->Unprepare();
  return result;
}

Variant TIBCConnectionHelper::QueryValue(const std::string& ASQL, int32_t AFieldNo, TIBCTransaction* ATransaction) {
  return QueryValueParams(ASQL, AFieldNo, {}, ATransaction);
}

Variant TIBCConnectionHelper::QueryValuesParams(const std::string& ASQL, const std::vector<Variant>& AParams,
                                                TIBCTransaction* ATransaction) {
  std::unique_ptr<TIBCTransaction> privateTransaction;
  std::unique_ptr<TIBCQuery> query = PrepareQuery(ASQL, ATransaction, privateTransaction);
  // The query is prepared first, so ParamCount is known before it is compared with the given
  // values.
  query->Prepare();
  if (static_cast<uint16_t>(query->ParamCount()) != AParams.size()) RaiseError("Nesprávný počet parametrů pro dotaz");
  for (size_t i = 0; i < AParams.size(); ++i) query->Params(static_cast<int>(i)).SetValue(AParams[i]);
  query->Open();
  Variant result = Variant::Null();
  // Returns every column of the first row as one array, or Null when there is no row.
  if (query->RecordCount() > 0 && !query->Eof() && query->FieldCount() > 0) {
    std::vector<Variant> values;
    for (int i = 0; i < query->FieldCount(); ++i) values.push_back(query->Fields(i).AsVariant());
    result = Variant(std::move(values));
  }
  query->Unprepare();
  return result;
}

Variant TIBCConnectionHelper::QueryValues(const std::string& ASQL, TIBCTransaction* ATransaction) {
  return QueryValuesParams(ASQL, {}, ATransaction);
}

int32_t TIBCConnectionHelper::QueryStringsParams(TStrings& AList, const std::string& ASQL,
                                                 const std::vector<Variant>& AParams, TIBCTransaction* ATransaction) {
  AList.clear();
  std::unique_ptr<TIBCTransaction> privateTransaction;
  std::unique_ptr<TIBCQuery> query = PrepareQuery(ASQL, ATransaction, privateTransaction);
  query->Prepare();
  for (int i = 0; i < query->ParamCount(); ++i) {
    // Parameters without a given value, or whose given value is empty, are left unset.
    if (static_cast<size_t>(i) < AParams.size() && !AParams[static_cast<size_t>(i)].IsEmpty())
      query->Params(i).SetValue(AParams[static_cast<size_t>(i)]);
  }
  int32_t rows = 0;
  // Only the first column of each row is collected. AList was cleared on entry, so it holds only
  // this query's rows.
  for (query->Open(); !query->Eof(); query->Next()) {
    AList.push_back(query->Fields(0).AsString());
    ++rows;
  }
  query->Close();
  query->Unprepare();
  return rows;
}

int32_t TIBCConnectionHelper::QueryStrings(TStrings& AList, const std::string& ASQL, TIBCTransaction* ATransaction) {
  return QueryStringsParams(AList, ASQL, {}, ATransaction);
}

TDateTime TIBCConnectionHelper::GetServerTime() {
  // Dialect 1 has no separate TIMESTAMP type, so the current time is cast to DATE there.
  const char* sql = c_.SQLDialect > 1 ? "select cast('NOW' as TIMESTAMP) from RDB$DATABASE"
                                      : "select cast('NOW' as DATE) from RDB$DATABASE";
  return QueryValue(sql, 0).AsDateTime();
}

std::string TIBCConnectionHelper::StringArrayToInList(const THDBStringArray& AValues) {
  // An empty array gives an empty string rather than "in ()". Otherwise each value is quoted with
  // QuoteLiteral and the values are joined by commas.
  if (AValues.empty()) return "";
  std::string text = "in (";
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i) text += ",";
    text += QuoteLiteral(AValues[i]);
  }
  return text + ")";
}

std::string TIBCConnectionHelper::EncodeFieldName(const std::string& ATableName, const std::string& AFieldName) {
  // Both parts are trimmed: " T " and " F " give "T.F".
  return Format("%s.%s", Trim(ATableName), Trim(AFieldName));
}

bool TIBCConnectionHelper::DecodeFieldName(const std::string& AText, std::string& ATableName, std::string& AFieldName,
                                           bool ARaiseError) {
  const std::string text = Trim(AText);
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at every dot. "A.B.C" gives three parts and is refused; " T . F " gives table "T" and
  // field "F".
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!text.empty() && parts.size() == 2) {
    ATableName = Trim(parts[0]);
    AFieldName = Trim(parts[1]);
    return true;
  }
  // When ARaiseError is false, invalid text only returns false and leaves both outputs unchanged.
  if (ARaiseError) throw EHIBDACClassHelperError(Format("Nelze dekódovat atribut \"%s\"", AText));
  return false;
}

// --- connection target and current role ---------------------------------------------------------

void TIBCConnectionHelper::SetDBName(const std::string& AValue) {
  // The target can only be changed while the connection is closed.
  CheckNotConnected();
  TIBCProtocol protocol = TIBCProtocol::TCP;
  std::string server;
  std::string port;
  std::string database;
  const size_t at = AValue.find('@');
  // The first ":" outside square brackets, not the first character, followed by at least two
  // characters, and not followed directly by a backslash.
  size_t colon = std::string::npos;
  int brackets = 0;
  for (size_t i = 0; i < AValue.size(); ++i) {
    const char ch = AValue[i];
    if (ch == '[') ++brackets;
    else if (ch == ']' && brackets > 0) --brackets;
    else if (ch == ':' && brackets == 0 && i > 0 && AValue.size() - i - 1 >= 2 && AValue[i + 1] != '\\') {
      colon = i;
      break;
    }
  }
  // A leading double backslash selects NetBEUI: "\\host@svc\db" gives server "host", port "svc"
  // and database "db". Without an @, the port is "gds_db".
  if (AValue.rfind("\\\\", 0) == 0) {
    protocol = TIBCProtocol::NetBEUI;
    const size_t slash = AValue.find('\\', 2);
    std::string host = AValue.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    database = slash == std::string::npos ? std::string() : AValue.substr(slash + 1);
    const size_t hostAt = host.find('@');
    if (hostAt != std::string::npos) {
      port = host.substr(hostAt + 1);
      host = host.substr(0, hostAt);
    } else {
      port = "gds_db";
    }
    server = host;
  } else if (at != std::string::npos) {
    protocol = TIBCProtocol::SPX;
    server = AValue.substr(0, at);
    database = AValue.substr(at + 1);
  } else if (colon != std::string::npos) {
    std::string host = AValue.substr(0, colon);
    database = AValue.substr(colon + 1);
    const size_t slash = host.find('/');
    // "srv/3051:db" gives server "srv" and port 3051. Without a slash the port is 3050.
    if (slash != std::string::npos) {
      port = host.substr(slash + 1);
      host = host.substr(0, slash);
    } else {
      port = "3050";
    }
    server = host;
  } else {
    port = "3050";
    database = AValue;
  }
  // All four settings are always assigned, so a local name clears any server left from an earlier
  // value.
  c_.Server = server;
  c_.Port = port;
  c_.Database = database;
  c_.Options.Protocol = protocol;
}

std::string TIBCConnectionHelper::GetCurrentRole(TIBCTransaction* ATransaction) {
  // An empty result from the query still becomes a string through VarToStr.
  return VarToStr(QueryValue("select current_role from RDB$DATABASE", 0, ATransaction));
}
