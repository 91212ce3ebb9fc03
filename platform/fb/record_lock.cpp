// Primary keys and row locks of an open result. A lock is a savepoint, then the row read again
// "with lock" by its primary key; rolling back to the savepoint removes the lock's record
// version, so writers of other transactions no longer conflict with it.
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"
#include "platform/fb/query.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/transaction.h"

namespace {

// Names read from the metadata are exact; in dialect 1 there are no quoted names.
std::string MetadataName(const TIBCConnection& connection, const std::string& name) {
  return connection.SQLDialect >= 3 ? QuoteIdentifier(name) : name;
}

std::string SavepointName(const TIBCQuery& query) { return QuoteIdentifierIfNeeded("LOCK_" + query.Name); }

void RunInTransaction(TIBCConnection* connection, TIBCTransaction* transaction, const std::string& sql) {
  TIBCQuery statement(connection, "RecordLockStatement");
  statement.AutoCommit = false;
  statement.ParamCheck = false;
  statement.SetTransaction(transaction);
  statement.SetSQL(sql);
  statement.Execute();
}

// Undoes what followed the savepoint, its lock included, and drops the savepoint.
void RollBackToSavepoint(TIBCConnection* connection, TIBCTransaction* transaction, const std::string& savepoint) {
  RunInTransaction(connection, transaction, "rollback to savepoint " + savepoint);
  RunInTransaction(connection, transaction, "release savepoint " + savepoint + " only");
}

}  // namespace

std::string TIBCQuery::QueryKeyFields(const std::string& tableName, std::vector<std::string>& fields) {
  CheckConnection();
  TIBCQuery keys(connection_, "KeyFields");
  keys.AutoCommit = false;
  keys.SetTransaction(runningTransaction_ ? runningTransaction_ : Transaction());
  keys.SetSQL(
      "select trim(s.rdb$field_name) from rdb$relation_constraints rc join rdb$index_segments s on "
      "s.rdb$index_name = rc.rdb$index_name where rc.rdb$constraint_type = 'PRIMARY KEY' and "
      "rc.rdb$relation_name = ? order by s.rdb$field_position");
  keys.Params(0).SetValue(Variant(tableName));
  fields.clear();
  std::string joined;
  for (keys.Open(); !keys.Eof(); keys.Next()) {
    fields.push_back(keys.Fields(0).AsString());
    joined += (joined.empty() ? "" : ";") + fields.back();
  }
  return joined;
}

void TIBCQuery::Lock() {
  if (!Active() || eof_) throw Exception(Format("%s: no current row", Name));
  TIBCTransaction* transaction = runningTransaction_ ? runningTransaction_ : Transaction();
  if (!transaction || !transaction->Active()) throw Exception(Format("%s: no active transaction", Name));

  std::string table;
  for (int i = 0; i < output_.Count() && table.empty(); ++i) table = connection_->FromClientText(output_.Vars(i).RelationName());
  if (table.empty()) throw Exception(Format("%s: the result comes from no table, so its row cannot be locked", Name));

  std::vector<std::string> keyColumns;
  QueryKeyFields(table, keyColumns);
  if (keyColumns.empty()) throw Exception(Format("%s: table %s has no primary key, so its rows cannot be locked", Name, table));
  std::string condition;
  std::vector<Variant> keyValues;
  for (const std::string& column : keyColumns) {
    int found = -1;
    for (int i = 0; i < output_.Count() && found < 0; ++i) {
      TSQLVARAccessor var = output_.Vars(i);
      if (connection_->FromClientText(var.RelationName()) == table && connection_->FromClientText(var.FieldName()) == column)
        found = i;
    }
    if (found < 0) throw Exception(Format("%s: the key column %s of table %s is not in the result", Name, column, table));
    keyValues.push_back(Fields(found).AsVariant());
    condition += (condition.empty() ? "" : " and ") + MetadataName(*connection_, column) + " = ?";
  }

  const std::string savepoint = SavepointName(*this);
  RunInTransaction(connection_, transaction, "savepoint " + savepoint);
  try {
    TIBCQuery locker(connection_, "RecordLock");
    locker.AutoCommit = false;
    locker.SetTransaction(transaction);
    locker.SetSQL("select 1 from " + MetadataName(*connection_, table) + " where " + condition + " with lock");
    for (size_t i = 0; i < keyValues.size(); ++i) locker.Params(static_cast<int>(i)).SetValue(keyValues[i]);
    locker.Open();
    const bool found = !locker.Eof();
    locker.Close();
    if (!found) throw Exception(Format("%s: the row of table %s to lock no longer exists", Name, table));
  } catch (...) {
    try {
      RollBackToSavepoint(connection_, transaction, savepoint);
    } catch (const std::exception&) {
      // The reason the lock failed matters more.
    }
    throw;
  }
  lockTransaction_ = transaction;
  lockGeneration_ = transaction->Generation();
}

bool TIBCQuery::Locked() const {
  return lockTransaction_ && lockTransaction_->Active() && lockTransaction_->Generation() == lockGeneration_;
}

void TIBCQuery::UnLock() {
  const bool held = Locked();
  TIBCTransaction* transaction = lockTransaction_;
  lockTransaction_ = nullptr;
  if (held) RollBackToSavepoint(connection_, transaction, SavepointName(*this));
}
