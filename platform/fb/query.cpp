/*
 * Runs one SQL statement through the client library's DSQL entry points and walks its result.
 * SetSQL parses the markers. Prepare allocates and prepares the statement, sizes the output
 * descriptor, describes the parameters, reads the statement type and builds a TIBCField per
 * column. Execute binds the parameters and then either opens a cursor on the first row, fills a
 * single output row, or simply runs and records the rows affected; Next and Close walk and end the
 * result. A transaction the query started itself is tracked in startedTransaction_ and
 * runningTransaction_ and ended by EndAutoCommit.
 */
#include "platform/fb/query.h"

#include <algorithm>

#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/fb/blob.h"
#include "client_entry_points.h"
#include "platform/fb/errors.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

// The reply holds isc_info_sql_records, a two-byte total length, then sub-items. Each sub-item is
// a code byte, a two-byte length and a value, with lengths decoded by isc_vax_integer. Insert and
// update counts are summed, delete counts only with includeDeletes, e.g. insert 3, update 2,
// delete 4 gives 5, or 9 with includeDeletes. A reply of another item, or one shorter than 3
// bytes, gives 0.
int64_t RecordsFromSqlInfo(const char* reply, size_t length, const TGDS& gds, bool includeDeletes) {
  if (length < 3 || static_cast<unsigned char>(reply[0]) != isc_info_sql_records) return 0;
  const auto total = static_cast<size_t>(gds.isc_vax_integer(reply + 1, 2));
  size_t pos = 3;
  const size_t end = std::min(length, 3 + total);
  int64_t rows = 0;
  while (pos + 3 <= end) {
    const auto code = static_cast<unsigned char>(reply[pos]);
    if (code == isc_info_end) break;
    const auto itemLength = static_cast<short>(gds.isc_vax_integer(reply + pos + 1, 2));
    // Walking stops at a sub-item whose value would run past the total length or the buffer.
    if (itemLength < 0 || pos + 3 + static_cast<size_t>(itemLength) > end) break;
    const int64_t value = gds.isc_vax_integer(reply + pos + 3, itemLength);
    if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
        (includeDeletes && code == isc_info_req_delete_count))
      rows += value;
    pos += 3 + static_cast<size_t>(itemLength);
  }
  return rows;
}

// --- TIBCQuery --------------------------------------------------------------------------------

TIBCQuery::TIBCQuery(TIBCConnection* connection, std::string name) : Name(std::move(name)) { SetConnection(connection); }

// Unprepare can raise while ending an auto-started transaction; the error is dropped so the query
// still unregisters from its connection.
TIBCQuery::~TIBCQuery() {
  try {
    Unprepare();
  } catch (const std::exception&) {
    // The statement dies with the attachment.
  }
  if (connection_) connection_->UnregisterDependent(this);
}

void TIBCQuery::SetConnection(TIBCConnection* connection) {
  // The prepared statement belongs to the old attachment, so it is freed before the query moves,
  // and the registration follows the pointer.
  if (connection == connection_) return;
  Unprepare();
  if (connection_) connection_->UnregisterDependent(this);
  connection_ = connection;
  if (connection_) connection_->RegisterDependent(this);
}

TIBCTransaction* TIBCQuery::Transaction() const {
  if (transaction_) return transaction_;
  return connection_ ? connection_->DefaultTransaction() : nullptr;
}

void TIBCQuery::SetSQL(std::string sql) {
  Unprepare();
  sql_ = std::move(sql);
  // Parameter values are dropped with the old text. With ParamCheck off the list stays empty until
  // Prepare fills it from the described inputs.
  params_.clear();
  if (ParamCheck) {
    TParsedSQL parsed = ParseSQLParams(sql_);
    preparedText_ = std::move(parsed.Text);
    for (auto& name : parsed.ParamNames) params_.emplace_back(std::move(name));
  } else {
    preparedText_ = sql_;
  }
}

void TIBCQuery::CheckConnection() const {
  if (!connection_) throw Exception(Format("%s: no connection", Name));
  if (!connection_->Connected()) throw Exception(Format("%s: the connection is not open", Name));
}

TGDS& TIBCQuery::GDS() const {
  CheckConnection();
  return connection_->GDS();
}

TIBCParam& TIBCQuery::Params(int index) {
  if (index < 0 || index >= ParamCount()) throw Exception(Format("List index out of bounds (%d)", index));
  return params_[static_cast<size_t>(index)];
}

TIBCParam* TIBCQuery::FindParam(const std::string& name) {
  for (auto& p : params_)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

TIBCParam& TIBCQuery::ParamByName(const std::string& name) {
  if (TIBCParam* p = FindParam(name)) return *p;
  throw Exception(Format("Parameter '%s' not found", name));
}

void TIBCQuery::Prepare() {
  // Preparing twice does nothing. The transaction must serve this connection; when EnsureActive
  // starts it here, the query records that it owns ending it.
  if (Prepared()) return;
  TGDS& gds = GDS();
  TIBCTransaction* transaction = Transaction();
  if (!transaction) throw Exception(Format("%s: no transaction", Name));
  if (!transaction->ServesConnection(connection_))
    throw Exception(Format("%s: the transaction %s serves another connection", Name, transaction->Name));
  if (transaction->EnsureActive()) {
    runningTransaction_ = transaction;
    startedTransaction_ = true;
  }
  ISC_STATUS_ARRAY status{};
  gds.isc_dsql_alloc_statement2(status, connection_->Handle(), &statement_);
  CheckIBCStatus(gds, status);
  try {
    const std::string text = connection_->ToClientText(preparedText_);
    const auto dialect = static_cast<unsigned short>(connection_->SQLDialect);
    // The first prepare allows for 16 columns. If the statement has more, e.g. 20, the descriptor
    // is enlarged to 20 and described again, because prepare fills only the entries that fit.
    output_.Resize(16);
    gds.isc_dsql_prepare(status, transaction->Handle(), &statement_, static_cast<unsigned short>(0), text.c_str(),
                         dialect, output_.GetXSQLDA());
    CheckIBCStatus(gds, status);
    if (output_.Count() > output_.Capacity()) {
      output_.Resize(output_.Count());
      gds.isc_dsql_describe(status, &statement_, dialect, output_.GetXSQLDA());
      CheckIBCStatus(gds, status);
    }
    output_.AllocateOutputBuffers();

    // At least one input entry is allocated even when the text has no parameters.
    input_.Resize(std::max(ParamCount(), 1));
    DescribeParams(gds, &statement_, dialect, input_);
    if (!ParamCheck) {
      params_.clear();
      // Without ParamCheck, each described input becomes an unnamed parameter, set by index.
      for (int i = 0; i < input_.Count(); ++i) params_.emplace_back("");
    }

    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    gds.isc_dsql_sql_info(status, &statement_, sizeof items, items, sizeof reply, reply);
    CheckIBCStatus(gds, status);
    // The reply is the item code, a two-byte length and the value. An unexpected reply leaves type
    // 0, which IsSelect treats as not a select.
    statementType_ = reply[0] == isc_info_sql_stmt_type
                         ? static_cast<int>(gds.isc_vax_integer(reply + 3, static_cast<short>(gds.isc_vax_integer(reply + 1, 2))))
                         : 0;

    fields_.clear();
    for (int i = 0; i < output_.Count(); ++i) {
      TSQLVARAccessor var = output_.Vars(i);
      std::string name = var.AliasName();
      // A column is named by its alias when it has one, otherwise by its column name.
      if (name.empty()) name = var.FieldName();
      fields_.push_back(std::unique_ptr<TIBCField>(new TIBCField(this, i, connection_->FromClientText(name))));
    }
  } catch (...) {
    // On any failure after allocation the statement is dropped and the fields cleared, so
    // Prepared() is false again before the error is rethrown.
    ISC_STATUS_ARRAY freeStatus{};
    gds.isc_dsql_free_statement(freeStatus, &statement_, DSQL_drop);
    statement_ = 0;
    fields_.clear();
    throw;
  }
}

void TIBCQuery::Unprepare() {
  // Close comes first, so an open cursor is released and its auto-commit runs. The statement is
  // freed only while the attachment is up, and a transaction Prepare started without running
  // anything is then ended through EndAutoCommit.
  Close();
  if (statement_ && connection_ && connection_->Connected()) {
    ISC_STATUS_ARRAY status{};
    connection_->GDS().isc_dsql_free_statement(status, &statement_, DSQL_drop);
  }
  statement_ = 0;
  fields_.clear();
  input_.FreeBuffers();
  output_.FreeBuffers();
  if (startedTransaction_) EndAutoCommit(true);
}

bool TIBCQuery::IsSelect() const {
  return statementType_ == isc_info_sql_stmt_select || statementType_ == isc_info_sql_stmt_select_for_upd;
}


void TIBCQuery::Execute() {
  Close();
  Prepare();
  if (connection_->OnSQL) connection_->OnSQL(sql_);
  TGDS& gds = GDS();
  TIBCTransaction* transaction = Transaction();
  // If the transaction changed since the query last ran, e.g. after SetTransaction, the query
  // forgets having started the old one and tracks the new one.
  if (runningTransaction_ != transaction) {
    runningTransaction_ = transaction;
    startedTransaction_ = false;
  }
  if (transaction->EnsureActive()) startedTransaction_ = true;
  ISC_STATUS_ARRAY status{};
  const auto dialect = static_cast<unsigned short>(connection_->SQLDialect);
  try {
    BindParams();
    XSQLDA* in = input_.Count() > 0 ? input_.GetXSQLDA() : nullptr;
    rowsAffected_ = 0;
    // A select opens the cursor and fetches the first row; its auto-commit waits for Close.
    if (IsSelect()) {
      gds.isc_dsql_execute(status, transaction->Handle(), &statement_, dialect, in);
      CheckIBCStatus(gds, status);
      cursorOpen_ = true;
      eof_ = false;
      recordCount_ = 0;
      FetchRow();
      return;
    }
    // A statement with output but no cursor gets its single row straight into the output
    // descriptor. That row stays readable until Next or Close, so auto-commit waits here too.
    if (output_.Count() > 0) {
      gds.isc_dsql_execute2(status, transaction->Handle(), &statement_, dialect, in, output_.GetXSQLDA());
      CheckIBCStatus(gds, status);
      singletonRow_ = true;
      eof_ = false;
      recordCount_ = 1;
    } else {
      gds.isc_dsql_execute(status, transaction->Handle(), &statement_, dialect, in);
      CheckIBCStatus(gds, status);
    }
    const char items[] = {isc_info_sql_records};
    char reply[128] = {};
    gds.isc_dsql_sql_info(status, &statement_, sizeof items, items, sizeof reply, reply);
    // A failed info call leaves RowsAffected at 0 instead of raising; an error status is 1
    // followed by a non-zero code.
    if (!(status[0] == 1 && status[1] != 0)) rowsAffected_ = RecordsFromSqlInfo(reply, sizeof reply, gds, true);
  } catch (...) {
    // A failed bind or execute leaves no result and rolls back a transaction the query started.
    cursorOpen_ = false;
    singletonRow_ = false;
    eof_ = true;
    EndAutoCommit(false);
    throw;
  }
  if (!singletonRow_) EndAutoCommit(true);
}

void TIBCQuery::Open() {
  Prepare();
  // Statements that produce no row at all are refused before anything runs.
  if (!IsSelect() && output_.Count() == 0) throw Exception(Format("%s: the statement returns no result", Name));
  Execute();
}

void TIBCQuery::FetchRow() {
  TGDS& gds = GDS();
  ISC_STATUS_ARRAY status{};
  const ISC_STATUS result = gds.isc_dsql_fetch(status, &statement_, static_cast<unsigned short>(connection_->SQLDialect),
                                               output_.GetXSQLDA());
  // A fetch returning 100 marks the end of the cursor: it only sets Eof, and RecordCount stays at
  // the rows fetched.
  if (result == 100) {
    eof_ = true;
    return;
  }
  if (result != 0) {
    // An error ends the result before raising, so later field reads throw "no current row".
    eof_ = true;
    RaiseIBCError(gds, status);
  }
  ++recordCount_;
}

void TIBCQuery::Next() {
  if (eof_) return;
  // A singleton result has exactly one row, so Next simply ends it.
  if (singletonRow_) {
    eof_ = true;
    return;
  }
  FetchRow();
}

void TIBCQuery::Close() {
  if (cursorOpen_ && connection_ && connection_->Connected()) {
    ISC_STATUS_ARRAY status{};
    // DSQL_close releases only the cursor; the statement stays prepared for the next Execute.
    connection_->GDS().isc_dsql_free_statement(status, &statement_, DSQL_close);
  }
  // Auto-commit follows only a result that was open.
  const bool wasActive = cursorOpen_ || singletonRow_;
  cursorOpen_ = false;
  singletonRow_ = false;
  eof_ = true;
  if (wasActive) EndAutoCommit(true);
}

void TIBCQuery::EndAutoCommit(bool success) {
  // Only a transaction this query started is ended, and only once. The flag is cleared before
  // committing, so a commit that raises is not retried by a later Close or Unprepare. A
  // transaction already ended elsewhere, or a closed connection, is left alone.
  if (!startedTransaction_ || !AutoCommit) return;
  startedTransaction_ = false;
  TIBCTransaction* transaction = runningTransaction_;
  if (!transaction || !transaction->Active() || !connection_ || !connection_->Connected()) return;
  if (success) {
    transaction->Commit();
  } else {
    try {
      transaction->Rollback();
    } catch (const std::exception&) {
      // The original error matters more.
    }
  }
}

TIBCField& TIBCQuery::Fields(int index) {
  if (index < 0 || index >= FieldCount()) throw Exception(Format("List index out of bounds (%d)", index));
  return *fields_[static_cast<size_t>(index)];
}

// The names are compared case-insensitively, and the first match wins.
TIBCField* TIBCQuery::FindField(const std::string& name) {
  for (auto& f : fields_)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TIBCField& TIBCQuery::FieldByName(const std::string& name) {
  if (TIBCField* f = FindField(name)) return *f;
  throw Exception(Format("%s: Field '%s' not found", Name, name));
}

std::unique_ptr<TIBCBlob> TIBCQuery::GetBlob(const std::string& fieldName) {
  TIBCField& field = FieldByName(fieldName);
  if (!field.IsBlob()) throw Exception(Format("%s: Field '%s' is not a blob", Name, fieldName));
  // The blob uses the transaction the result runs in; a NULL field gives a zeroed id.
  auto blob = std::make_unique<TIBCBlob>(connection_, runningTransaction_ ? runningTransaction_ : Transaction());
  blob->ID = field.BlobID();
  return blob;
}

XSQLVAR* TIBCQuery::OutputVar(int index) const {
  // Fields can be read only on a current row: an open result that is not past its end.
  if (!Active() || eof_) throw Exception(Format("%s: no current row", Name));
  return output_.Vars(index).Raw();
}

void TIBCQuery::ConnectionClosing() noexcept {
  // Unlike Unprepare, this drops the statement without checking Connected and ends no transaction.
  // The query forgets every transaction it tracked, the lock's included.
  if (statement_ && connection_) {
    ISC_STATUS_ARRAY status{};
    connection_->GDS().isc_dsql_free_statement(status, &statement_, DSQL_drop);
  }
  statement_ = 0;
  cursorOpen_ = false;
  singletonRow_ = false;
  eof_ = true;
  fields_.clear();
  startedTransaction_ = false;
  runningTransaction_ = nullptr;
  lockTransaction_ = nullptr;
}

void TIBCQuery::ConnectionDestroyed() noexcept {
  // After the closing cleanup the connection pointer is cleared, so the destructor and
  // SetConnection no longer touch it.
  ConnectionClosing();
  connection_ = nullptr;
}
