/*
 * Wraps one DSQL statement handle. The constructor allocates it on the connection, Prepare starts
 * the transaction if needed, prepares the text and describes its parameters into params_, Execute
 * runs it with those values, and RecordsWritten asks the server for the row counts. Every call
 * except the destructor checks its status vector and raises through CheckIBCStatus.
 */
#include "platform/fb/statement.h"

#include "client_entry_points.h"
#include "platform/fb/connection.h"
#include "platform/fb/errors.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"

void DescribeParams(TGDS& gds, isc_stmt_handle* statement, unsigned short dialect, TSQLDA& params) {
  ISC_STATUS_ARRAY status{};
  gds.isc_dsql_describe_bind(status, statement, dialect, params.GetXSQLDA());
  CheckIBCStatus(gds, status);
  // describe_bind sets sqld to the server's count even when it exceeds sqln. With room for 1 and
  // three markers, Count becomes 3, so the descriptor is resized to 3 and described again.
  if (params.Count() > params.Capacity()) {
    params.Resize(params.Count());
    gds.isc_dsql_describe_bind(status, statement, dialect, params.GetXSQLDA());
    CheckIBCStatus(gds, status);
  }
}

TIBCStatement::TIBCStatement(TIBCConnection& connection, TIBCTransaction& transaction)
    : connection_(connection), transaction_(transaction) {
  TGDS& gds = connection_.GDS();
  ISC_STATUS_ARRAY status{};
  gds.isc_dsql_alloc_statement2(status, connection_.Handle(), &handle_);
  CheckIBCStatus(gds, status);
}

TIBCStatement::~TIBCStatement() {
  if (!handle_) return;
  ISC_STATUS_ARRAY status{};
  connection_.GDS().isc_dsql_free_statement(status, &handle_, DSQL_drop);
}

void TIBCStatement::Prepare(const std::string& clientText, int expectedParams) {
  TGDS& gds = connection_.GDS();
  const auto dialect = static_cast<unsigned short>(connection_.SQLDialect);
  ISC_STATUS_ARRAY status{};
  // The transaction handle passed to prepare must be active, hence EnsureActive comes first.
  transaction_.EnsureActive();
  params_.Resize(expectedParams);
  gds.isc_dsql_prepare(status, transaction_.Handle(), &handle_, static_cast<unsigned short>(clientText.size()),
                       clientText.c_str(), dialect, params_.GetXSQLDA());
  CheckIBCStatus(gds, status);
  DescribeParams(gds, &handle_, dialect, params_);
}

void TIBCStatement::Execute() {
  TGDS& gds = connection_.GDS();
  ISC_STATUS_ARRAY status{};
  gds.isc_dsql_execute(status, transaction_.Handle(), &handle_, static_cast<unsigned short>(connection_.SQLDialect),
                       params_.GetXSQLDA());
  CheckIBCStatus(gds, status);
}

int64_t TIBCStatement::RecordsWritten() {
  TGDS& gds = connection_.GDS();
  ISC_STATUS_ARRAY status{};
  const char items[] = {isc_info_sql_records};
  char reply[1024] = {};
  gds.isc_dsql_sql_info(status, &handle_, sizeof items, items, sizeof reply, reply);
  CheckIBCStatus(gds, status);
  return RecordsFromSqlInfo(reply, sizeof reply, gds);
}
