/*
 * Builds the SQL of the table and stored procedure datasets from their names, and runs table
 * maintenance statements. Table methods quote TableName when needed. EmptyTable and DeleteTable
 * close the dataset and run through a separate query on the same connection, transaction and
 * AutoCommit setting; Exists counts catalog rows for the name. The stored procedure reads its
 * input parameters from the catalog to write a call with one marker each.
 */
#include "platform/fb/table_dataset.h"

#include <vector>

#include "platform/base/exceptions.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/transaction.h"

namespace {

void RequireName(const TIBCQuery& dataset, const std::string& name, const char* what) {
  if (name.empty()) throw Exception(dataset.Name + ": " + what + " is not set");
}

}  // namespace

void TIBCTable::PrepareSQL() {
  RequireName(*this, TableName, "TableName");
  SetSQL("select * from " + QuoteIdentifierIfNeeded(TableName));
}

void TIBCTable::RunOwn(const std::string& sql) {
  Close();
  TIBCQuery q(Connection(), Name + "Own");
  q.AutoCommit = AutoCommit;
  q.SetTransaction(Transaction());
  q.SetSQL(sql);
  q.Execute();
}

void TIBCTable::EmptyTable() {
  RequireName(*this, TableName, "TableName");
  RunOwn("delete from " + QuoteIdentifierIfNeeded(TableName));
}

void TIBCTable::DeleteTable() {
  RequireName(*this, TableName, "TableName");
  Unprepare();  // a statement prepared on the table keeps it in use
  RunOwn("drop table " + QuoteIdentifierIfNeeded(TableName));
}

bool TIBCTable::Exists() {
  RequireName(*this, TableName, "TableName");
  TIBCQuery q(Connection(), Name + "Exists");
  q.AutoCommit = AutoCommit;
  q.SetTransaction(Transaction());
  q.SetSQL("select count(*) from rdb$relations where rdb$relation_name = ?");
  q.Params(0).SetValue(Variant(TableName));
  q.Open();
  bool found = q.Fields(0).AsInt64() > 0;
  q.Close();
  return found;
}

void TIBCStoredProc::PrepareSQL(bool isQuery) {
  RequireName(*this, StoredProcName, "StoredProcName");
  std::vector<std::string> markers;
  {
    TIBCQuery q(Connection(), Name + "Params");
    q.AutoCommit = AutoCommit;
    q.SetTransaction(Transaction());
    // Joining from rdb$database gives at least one row even for a procedure without input
    // parameters, so the count in column 0 is always readable; such a procedure yields one row
    // with a null name.
    q.SetSQL("select (select count(*) from rdb$procedures where rdb$procedure_name = ?), trim(pp.rdb$parameter_name) "
             "from rdb$database left join rdb$procedure_parameters pp on pp.rdb$procedure_name = ? "
             "and pp.rdb$parameter_type = 0 order by pp.rdb$parameter_number");
    q.Params(0).SetValue(Variant(StoredProcName));
    q.Params(1).SetValue(Variant(StoredProcName));
    q.Open();
    if (q.Fields(0).AsInt64() == 0) {
      q.Close();
      throw Exception(Name + ": stored procedure " + StoredProcName + " does not exist");
    }
    while (!q.Eof()) {
      if (!q.Fields(1).IsNull()) {
        std::string p = q.Fields(1).AsString();
        // Example: input parameters A and "my x" give markers :A and :P2, the number being the
        // marker's position.
        markers.push_back(":" + (IsPlainIdentifier(p) ? p : "P" + std::to_string(markers.size() + 1)));
      }
      q.Next();
    }
    q.Close();
  }
  std::string call = QuoteIdentifierIfNeeded(StoredProcName);
  if (!markers.empty()) {
    call += "(";
    for (size_t i = 0; i < markers.size(); ++i) call += (i ? ", " : "") + markers[i];
    call += ")";
  }
  SetSQL((isQuery ? "select * from " : "execute procedure ") + call);
}

void TIBCStoredProc::ExecProc() {
  // A SQL already set is kept, so the call is built only once.
  if (SQL().empty()) PrepareSQL(false);
  Execute();
}
