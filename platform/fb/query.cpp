#include "platform/fb/query.h"


#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/fb/blob.h"
#include "platform/fb/client_entry_points.h"
#include "platform/fb/errors.h"
#include "platform/fb/sql_parser.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace {

constexpr int kMjdOfDelphiEpoch = 15018;  // ISC dates count days from 1858-11-17
constexpr double kIscTimeUnitsPerDay = 864000000.0;  // 1/10000 s

void SetVarBytes(XSQLVAR& var, const void* data, size_t length) { TSQLVARAccessor(&var).SetData(data, length, length); }

// A bound parameter always carries its indicator, so the entry is made nullable.
void SetVarIndicator(XSQLVAR& var, bool isNull) {
  TSQLVARAccessor(&var).SetIndicator(isNull);
  var.sqltype = static_cast<ISC_SHORT>(var.sqltype | 1);
}

double Pow10(int exponent) { return std::pow(10.0, exponent); }

}  // namespace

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

TIBCQuery::~TIBCQuery() {
  try {
    Unprepare();
  } catch (const std::exception&) {
    // The statement dies with the attachment.
  }
  if (connection_) connection_->UnregisterDependent(this);
}

void TIBCQuery::SetConnection(TIBCConnection* connection) {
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

    input_.Resize(std::max(ParamCount(), 1));
    DescribeParams(gds, &statement_, dialect, input_);
    if (!ParamCheck) {
      params_.clear();
      for (int i = 0; i < input_.Count(); ++i) params_.emplace_back("");
    }

    const char items[] = {isc_info_sql_stmt_type};
    char reply[16] = {};
    gds.isc_dsql_sql_info(status, &statement_, sizeof items, items, sizeof reply, reply);
    CheckIBCStatus(gds, status);
    statementType_ = reply[0] == isc_info_sql_stmt_type
                         ? static_cast<int>(gds.isc_vax_integer(reply + 3, static_cast<short>(gds.isc_vax_integer(reply + 1, 2))))
                         : 0;

    fields_.clear();
    for (int i = 0; i < output_.Count(); ++i) {
      TSQLVARAccessor var = output_.Vars(i);
      std::string name = var.AliasName();
      if (name.empty()) name = var.FieldName();
      fields_.push_back(std::unique_ptr<TIBCField>(new TIBCField(this, i, connection_->FromClientText(name))));
    }
  } catch (...) {
    ISC_STATUS_ARRAY freeStatus{};
    gds.isc_dsql_free_statement(freeStatus, &statement_, DSQL_drop);
    statement_ = 0;
    fields_.clear();
    throw;
  }
}

void TIBCQuery::Unprepare() {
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

void TIBCQuery::BindParams() {
  TGDS& gds = GDS();
  if (input_.Count() != ParamCount())
    throw Exception(Format("%s: the statement has %d parameters, %d were found in the text", Name, input_.Count(), ParamCount()));
  for (int i = 0; i < input_.Count(); ++i) {
    XSQLVAR& var = *input_.Vars(i).Raw();
    const Variant& value = params_[static_cast<size_t>(i)].Value();
    const int described = var.sqltype & ~1;
    if (value.IsEmptyOrNull()) {
      if (!var.sqldata) {
        const size_t length = static_cast<size_t>(var.sqllen) + (described == SQL_VARYING ? 2 : 0);
        var.sqldata = static_cast<char*>(std::calloc(1, length ? length : 1));
        if (!var.sqldata) throw std::bad_alloc();
      }
      SetVarIndicator(var, true);
      continue;
    }
    if (described == SQL_BLOB && !value.IsArray()) {
      const bool textBlob = var.sqlsubtype == 1;
      std::string content;
      if (value.type() == Variant::Type::Bytes) content = value.AsBytes();
      else if (textBlob) content = connection_->ToClientText(value.AsString());
      else content = value.AsString();
      TIBCBlob blob(connection_, runningTransaction_ ? runningTransaction_ : Transaction());
      blob.WriteAll(content);
      SetVarBytes(var, &blob.ID, sizeof blob.ID);
      var.sqltype = SQL_BLOB;
      SetVarIndicator(var, false);
      continue;
    }
    switch (value.type()) {
      case Variant::Type::Boolean:
      case Variant::Type::Integer:
      case Variant::Type::Int64: {
        if (described == SQL_BOOLEAN) {
          const FB_BOOLEAN b = value.AsInt64() != 0 ? FB_TRUE : FB_FALSE;
          SetVarBytes(var, &b, sizeof b);
          var.sqltype = SQL_BOOLEAN;
        } else {
          const int64_t n = value.type() == Variant::Type::Boolean ? (value.AsBoolean() ? 1 : 0) : value.AsInt64();
          SetVarBytes(var, &n, sizeof n);
          var.sqltype = SQL_INT64;
          var.sqlscale = 0;
        }
        break;
      }
      case Variant::Type::Double: {
        const double d = value.AsDouble();
        SetVarBytes(var, &d, sizeof d);
        var.sqltype = SQL_DOUBLE;
        var.sqlscale = 0;
        break;
      }
      case Variant::Type::DateTime: {
        const double v = value.AsDateTime().Value;
        const double days = std::floor(v);
        ISC_TIMESTAMP ts;
        ts.timestamp_date = static_cast<ISC_DATE>(days) + kMjdOfDelphiEpoch;
        ts.timestamp_time = static_cast<ISC_TIME>(std::llround((v - days) * kIscTimeUnitsPerDay));
        if (ts.timestamp_time >= static_cast<ISC_TIME>(kIscTimeUnitsPerDay)) ts.timestamp_time = static_cast<ISC_TIME>(kIscTimeUnitsPerDay) - 1;
        SetVarBytes(var, &ts, sizeof ts);
        var.sqltype = SQL_TIMESTAMP;
        break;
      }
      case Variant::Type::String:
      case Variant::Type::Bytes: {
        const bool raw = value.type() == Variant::Type::Bytes || ((described == SQL_TEXT || described == SQL_VARYING) && var.sqlsubtype == 1);
        const std::string bytes = raw ? value.AsBytes() : connection_->ToClientText(value.AsString());
        if (bytes.size() > 32765)
          throw Exception(Format("%s: the value of parameter %d is too long (%d bytes)", Name, i, static_cast<int64_t>(bytes.size())));
        SetVarBytes(var, bytes.data(), bytes.size());
        var.sqltype = SQL_TEXT;
        var.sqlsubtype = static_cast<ISC_SHORT>(raw ? 1 : connection_->CharsetId());
        var.sqlscale = 0;
        break;
      }
      default:
        throw Exception(Format("%s: parameter %d cannot take a value of type %s", Name, i, VarTypeName(value.type())));
    }
    SetVarIndicator(var, false);
  }
  (void)gds;
}

void TIBCQuery::Execute() {
  Close();
  Prepare();
  if (connection_->OnSQL) connection_->OnSQL(sql_);
  TGDS& gds = GDS();
  TIBCTransaction* transaction = Transaction();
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
    if (IsSelect()) {
      gds.isc_dsql_execute(status, transaction->Handle(), &statement_, dialect, in);
      CheckIBCStatus(gds, status);
      cursorOpen_ = true;
      eof_ = false;
      recordCount_ = 0;
      FetchRow();
      return;
    }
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
    if (!(status[0] == 1 && status[1] != 0)) rowsAffected_ = RecordsFromSqlInfo(reply, sizeof reply, gds, true);
  } catch (...) {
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
  if (!IsSelect() && output_.Count() == 0) throw Exception(Format("%s: the statement returns no result", Name));
  Execute();
}

void TIBCQuery::FetchRow() {
  TGDS& gds = GDS();
  ISC_STATUS_ARRAY status{};
  const ISC_STATUS result = gds.isc_dsql_fetch(status, &statement_, static_cast<unsigned short>(connection_->SQLDialect),
                                               output_.GetXSQLDA());
  if (result == 100) {
    eof_ = true;
    return;
  }
  if (result != 0) {
    eof_ = true;
    RaiseIBCError(gds, status);
  }
  ++recordCount_;
}

void TIBCQuery::Next() {
  if (eof_) return;
  if (singletonRow_) {
    eof_ = true;
    return;
  }
  FetchRow();
}

void TIBCQuery::Close() {
  if (cursorOpen_ && connection_ && connection_->Connected()) {
    ISC_STATUS_ARRAY status{};
    connection_->GDS().isc_dsql_free_statement(status, &statement_, DSQL_close);
  }
  const bool wasActive = cursorOpen_ || singletonRow_;
  cursorOpen_ = false;
  singletonRow_ = false;
  eof_ = true;
  if (wasActive) EndAutoCommit(true);
}

void TIBCQuery::EndAutoCommit(bool success) {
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
  auto blob = std::make_unique<TIBCBlob>(connection_, runningTransaction_ ? runningTransaction_ : Transaction());
  blob->ID = field.BlobID();
  return blob;
}

XSQLVAR* TIBCQuery::OutputVar(int index) const {
  if (!Active() || eof_) throw Exception(Format("%s: no current row", Name));
  return output_.Vars(index).Raw();
}

void TIBCQuery::ConnectionClosing() noexcept {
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
  ConnectionClosing();
  connection_ = nullptr;
}

// --- TIBCField --------------------------------------------------------------------------------

int TIBCField::DataType() const { return query_->output_.Vars(index_).BaseType(); }
int TIBCField::SubType() const { return query_->output_.Vars(index_).sqlsubtype(); }
int TIBCField::Scale() const { return query_->output_.Vars(index_).sqlscale(); }
bool TIBCField::IsBlob() const { return DataType() == SQL_BLOB; }

bool TIBCField::IsNull() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  return (var->sqlind && *var->sqlind == -1) || (var->sqltype & ~1) == SQL_NULL;
}

ISC_QUAD TIBCField::BlobID() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  ISC_QUAD id{};
  if (!IsNull() && (var->sqltype & ~1) == SQL_BLOB) std::memcpy(&id, var->sqldata, sizeof id);
  return id;
}

Variant TIBCField::AsVariant() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return Variant::Null();
  const char* data = var->sqldata;
  const int scale = var->sqlscale;
  switch (var->sqltype & ~1) {
    case SQL_TEXT: {
      std::string bytes(data, static_cast<size_t>(var->sqllen));
      if (var->sqlsubtype == 1) return Variant::FromBytes(std::move(bytes));
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      return Variant(query_->connection_->FromClientText(bytes));
    }
    case SQL_VARYING: {
      uint16_t length;
      std::memcpy(&length, data, 2);
      std::string bytes(data + 2, length);
      if (var->sqlsubtype == 1) return Variant::FromBytes(std::move(bytes));
      return Variant(query_->connection_->FromClientText(bytes));
    }
    case SQL_SHORT: {
      int16_t v;
      std::memcpy(&v, data, sizeof v);
      return scale < 0 ? Variant(v * Pow10(scale)) : Variant(static_cast<int32_t>(v));
    }
    case SQL_LONG: {
      int32_t v;
      std::memcpy(&v, data, sizeof v);
      return scale < 0 ? Variant(v * Pow10(scale)) : Variant(v);
    }
    case SQL_INT64: {
      int64_t v;
      std::memcpy(&v, data, sizeof v);
      return scale < 0 ? Variant(static_cast<double>(v) * Pow10(scale)) : Variant(v);
    }
    case SQL_FLOAT: {
      float v;
      std::memcpy(&v, data, sizeof v);
      return Variant(static_cast<double>(v));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double v;
      std::memcpy(&v, data, sizeof v);
      return Variant(v);
    }
    case SQL_BOOLEAN: return Variant(*reinterpret_cast<const unsigned char*>(data) != 0);
    case SQL_TYPE_DATE: {
      ISC_DATE d;
      std::memcpy(&d, data, sizeof d);
      return Variant(TDateTime{static_cast<double>(d - kMjdOfDelphiEpoch)});
    }
    case SQL_TYPE_TIME: {
      ISC_TIME t;
      std::memcpy(&t, data, sizeof t);
      return Variant(TDateTime{t / kIscTimeUnitsPerDay});
    }
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, data, sizeof ts);
      return Variant(TDateTime{static_cast<double>(ts.timestamp_date - kMjdOfDelphiEpoch) + ts.timestamp_time / kIscTimeUnitsPerDay});
    }
    case SQL_BLOB: {
      auto blob = query_->GetBlob(name_);
      std::string content = blob->ReadAll();
      if (var->sqlsubtype == 1) return Variant(query_->connection_->FromClientText(content));
      return Variant::FromBytes(std::move(content));
    }
    default:
      throw Exception(Format("%s: field %s has the unsupported type %d", query_->Name, name_, var->sqltype & ~1));
  }
}

std::string TIBCField::AsString() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return "";
  // Text columns directly, without a Variant in between (the common case of result loops).
  if ((var->sqltype & ~1) == SQL_VARYING && var->sqlsubtype != 1) {
    uint16_t length;
    std::memcpy(&length, var->sqldata, 2);
    return query_->connection_->FromClientText(std::string_view(var->sqldata + 2, length));
  }
  const Variant v = AsVariant();
  if (v.type() == Variant::Type::Boolean) return v.AsBoolean() ? "True" : "False";
  return v.AsString();
}

int32_t TIBCField::AsInteger() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return 0;
  if ((var->sqltype & ~1) == SQL_LONG && var->sqlscale == 0) {
    int32_t v;
    std::memcpy(&v, var->sqldata, sizeof v);
    return v;
  }
  return AsVariant().AsInteger();
}

int64_t TIBCField::AsInt64() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return 0;
  if ((var->sqltype & ~1) == SQL_INT64 && var->sqlscale == 0) {
    int64_t v;
    std::memcpy(&v, var->sqldata, sizeof v);
    return v;
  }
  return AsVariant().AsInt64();
}

double TIBCField::AsFloat() const {
  const Variant v = AsVariant();
  return v.IsNull() ? 0 : v.AsDouble();
}

bool TIBCField::AsBoolean() const {
  const Variant v = AsVariant();
  return v.IsNull() ? false : v.AsBoolean();
}

TDateTime TIBCField::AsDateTime() const {
  const Variant v = AsVariant();
  return v.IsNull() ? TDateTime{} : v.AsDateTime();
}

std::string TIBCField::AsBytes() const {
  const XSQLVAR* var = query_->OutputVar(index_);
  if (IsNull()) return "";
  switch (var->sqltype & ~1) {
    case SQL_TEXT: return std::string(var->sqldata, static_cast<size_t>(var->sqllen));
    case SQL_VARYING: {
      uint16_t length;
      std::memcpy(&length, var->sqldata, 2);
      return std::string(var->sqldata + 2, length);
    }
    case SQL_BLOB: return query_->GetBlob(name_)->ReadAll();
    default: return AsString();
  }
}
