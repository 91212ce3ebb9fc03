#pragma once
// Statements with parameters and typed result fields.
//
// TIBCQuery takes SQL with ":NAME" or "?" markers (sql_parser.h). Parameters are values
// (Variant); an unassigned parameter is sent as NULL. Result rows are fetched one at a time, so a
// result of any size streams; field values are read from the current row:
//   text (CHAR, VARCHAR, text blobs) converted from the connection's character set to UTF-8
//   (OCTETS columns and binary blobs as raw bytes), SMALLINT/INTEGER/BIGINT (scaled ones as
//   double), BOOLEAN, FLOAT/DOUBLE, DATE/TIME/TIMESTAMP as TDateTime.
//
// Transactions: the query's Transaction, or the connection's DefaultTransaction when none is set.
// A transaction that is not active is started on execution; with AutoCommit on, a transaction the
// query started itself is committed after a statement without result, or when the result closes.
#include <ibase.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fb/connection.h"
#include "platform/fb/sqlda.h"
#include "platform/fb/variant.h"

class TIBCTransaction;
class TIBCBlob;
class TIBCQuery;

class TIBCParam {
 public:
  explicit TIBCParam(std::string name) : Name(std::move(name)) {}
  std::string Name;
  bool Assigned() const { return !value_.IsEmpty(); }
  const Variant& Value() const { return value_; }
  void SetValue(Variant value) { value_ = std::move(value); }
  void SetNull() { value_ = Variant::Null(); }
  void Clear() { value_ = Variant(); }
  void SetAsString(std::string value) { value_ = Variant(std::move(value)); }
  void SetAsInteger(int32_t value) { value_ = Variant(value); }
  void SetAsInt64(int64_t value) { value_ = Variant(value); }
  void SetAsFloat(double value) { value_ = Variant(value); }
  void SetAsBoolean(bool value) { value_ = Variant(value); }
  void SetAsDateTime(TDateTime value) { value_ = Variant(value); }
  void SetAsBytes(std::string bytes) { value_ = Variant::FromBytes(std::move(bytes)); }

 private:
  Variant value_;
};

class TIBCField {
 public:
  const std::string& FieldName() const { return name_; }
  int Index() const { return index_; }
  TIBCQuery* DataSet() const { return query_; }
  // The XSQLVAR type code without the nullable bit (SQL_VARYING, SQL_LONG, SQL_BLOB, ...).
  int DataType() const;
  int SubType() const;
  int Scale() const;
  bool IsBlob() const;
  bool IsNull() const;
  Variant AsVariant() const;  // Null for NULL
  std::string AsString() const;  // "" for NULL
  int32_t AsInteger() const;     // 0 for NULL
  int64_t AsInt64() const;       // 0 for NULL
  double AsFloat() const;        // 0 for NULL
  bool AsBoolean() const;        // false for NULL
  TDateTime AsDateTime() const;  // 0 for NULL
  std::string AsBytes() const;   // raw bytes: "" for NULL
  ISC_QUAD BlobID() const;

 private:
  friend class TIBCQuery;
  TIBCField(TIBCQuery* query, int index, std::string name) : query_(query), index_(index), name_(std::move(name)) {}
  TIBCQuery* query_;
  int index_;
  std::string name_;
};

// Options of a dataset, reached as the dataset's Options (scripts get it as an object).
// This layer fetches row by row and reads blobs on demand whatever these say; they are kept
// for the callers that set up disconnected mode.
struct TIBCDataSetOptions {
  bool LocalMasterDetail = false;
  bool DeferredBlobRead = false;
};

class TIBCQuery : public TIBCConnectionDependent {
 public:
  explicit TIBCQuery(TIBCConnection* connection = nullptr, std::string name = "IBCQuery1");
  ~TIBCQuery() override;
  TIBCQuery(const TIBCQuery&) = delete;
  TIBCQuery& operator=(const TIBCQuery&) = delete;

  std::string Name;
  bool AutoCommit = true;
  // When false, the text is sent as it is and has no parameters (e.g. EXECUTE BLOCK bodies).
  bool ParamCheck = true;
  // Settings of disconnected mode; this layer always fetches row by row and reads blobs on demand.
  bool CachedUpdates = false;
  bool FetchAll = false;
  TIBCDataSetOptions Options;
  // The statement that would apply an edited row. This layer has no row editing: the text is
  // kept for callers and scripts and never run.
  std::string SQLUpdate;

  TIBCConnection* Connection() const { return connection_; }
  void SetConnection(TIBCConnection* connection);
  // The transaction set, or the connection's default one when none is set.
  TIBCTransaction* Transaction() const;
  void SetTransaction(TIBCTransaction* transaction) { transaction_ = transaction; }

  const std::string& SQL() const { return sql_; }
  // Closes and unprepares, parses the parameters of the new text.
  void SetSQL(std::string sql);

  void Prepare();
  void Unprepare();
  bool Prepared() const { return statement_ != 0; }

  // Parameters found in the text (available without a connection).
  int ParamCount() const { return static_cast<int>(params_.size()); }
  TIBCParam& Params(int index);
  TIBCParam* FindParam(const std::string& name);
  TIBCParam& ParamByName(const std::string& name);

  // Runs any statement: a select opens its result, others execute (and give RowsAffected).
  void Execute();
  void ExecSQL() { Execute(); }
  // Runs a select and opens its result on the first row.
  void Open();
  void Close();
  bool Active() const { return cursorOpen_ || singletonRow_; }
  bool IsSelect() const;
  // The type of the statement last prepared (isc_info_sql_stmt_select, ..._ddl, ...).
  int StatementType() const { return statementType_; }
  bool Eof() const { return eof_; }
  void Next();
  // Rows fetched so far (so at least 1 when the open result has a row).
  int RecordCount() const { return recordCount_; }
  int64_t RowsAffected() const { return rowsAffected_; }

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // Raises EListError-style Exception "List index out of bounds (%d)" for a bad index.
  TIBCField& Fields(int index);
  TIBCField* FindField(const std::string& name);
  TIBCField& FieldByName(const std::string& name);

  // The primary-key columns of that table, in key order, in this query's transaction; the answer
  // is their names joined with ";" ("" for a table without a primary key).
  std::string QueryKeyFields(const std::string& tableName, std::vector<std::string>& fields);

  // Locks the current row against writers of other transactions: sets the savepoint
  // "LOCK_<Name>" in the transaction of the open result, then reads the row again by the primary
  // key of its table "with lock". The table is the one the first column of the result comes from;
  // its key columns must be in the result. The lock lasts until UnLock or the end of the
  // transaction; a row another transaction holds or has changed raises the conflict at once
  // (this layer's transactions do not wait), as does a row that no longer exists.
  void Lock();
  // Gives the lock back by rolling back to the savepoint Lock set, which also undoes what this
  // transaction changed after Lock. Nothing happens when no lock is held or its savepoint has
  // already ended (commit, rollback, or their retaining forms).
  void UnLock();
  // Whether the lock is held: set by Lock, and its savepoint has not ended yet.
  bool Locked() const;

  // The blob of that field in the current row, in this query's transaction (not yet opened).
  std::unique_ptr<TIBCBlob> GetBlob(const std::string& fieldName);

  // The statement's parameter and result descriptors.
  TSQLDA& InputDA() { return input_; }
  TSQLDA& OutputDA() { return output_; }

  void ConnectionClosing() noexcept override;
  void ConnectionDestroyed() noexcept override;

 private:
  friend class TIBCField;
  void CheckConnection() const;
  TGDS& GDS() const;
  void BindParams();
  void FetchRow();
  void EndAutoCommit(bool success);
  XSQLVAR* OutputVar(int index) const;

  TIBCConnection* connection_ = nullptr;
  TIBCTransaction* transaction_ = nullptr;
  TIBCTransaction* runningTransaction_ = nullptr;
  bool startedTransaction_ = false;
  std::string sql_;
  std::string preparedText_;
  std::vector<TIBCParam> params_;
  std::vector<std::unique_ptr<TIBCField>> fields_;
  isc_stmt_handle statement_ = 0;
  int statementType_ = 0;
  TSQLDA input_;
  TSQLDA output_;
  std::vector<std::string> inputBuffers_;
  bool cursorOpen_ = false;
  bool singletonRow_ = false;
  bool eof_ = true;
  int recordCount_ = 0;
  int64_t rowsAffected_ = 0;
  // The transaction and its generation when Lock set its savepoint.
  TIBCTransaction* lockTransaction_ = nullptr;
  uint64_t lockGeneration_ = 0;
};

// A statement that returns no result set (DDL, DML); the same machinery as TIBCQuery with
// auto-commit off by default.
class TIBCSQL : public TIBCQuery {
 public:
  explicit TIBCSQL(TIBCConnection* connection = nullptr, std::string name = "IBCSQL1") : TIBCQuery(connection, std::move(name)) {
    AutoCommit = false;
  }
};

// The rows written by the last execution of a statement: the update count plus the insert count
// of the isc_info_sql_records reply, found by item code. `reply` is the raw reply buffer.
int64_t RecordsFromSqlInfo(const char* reply, size_t length, const TGDS& gds, bool includeDeletes = false);
