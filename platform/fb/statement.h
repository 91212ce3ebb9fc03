#pragma once
// A raw prepared statement: the caller fills the entries of its parameter descriptor directly
// (TSQLVARAccessor) and executes it, for statements whose parameters are set up by hand, such as
// a blob id or a name sent as CHAR of its exact length. Nothing is fetched: the statement is for
// writes, whose outcome is read from the statement's information (RecordsWritten).
#include <cstdint>
#include <string>

#include "platform/fb/sqlda.h"

class TGDS;
class TIBCConnection;
class TIBCTransaction;

// Describes the parameters of a prepared statement into `params`, growing it when the server
// describes more entries than it has room for (a marker count taken from the text can be short).
void DescribeParams(TGDS& gds, isc_stmt_handle* statement, unsigned short dialect, TSQLDA& params);

class TIBCStatement {
 public:
  // Allocates the statement on the connection; raises EIBCError when the server refuses.
  TIBCStatement(TIBCConnection& connection, TIBCTransaction& transaction);
  // Drops the statement, also after a failure.
  ~TIBCStatement();
  TIBCStatement(const TIBCStatement&) = delete;
  TIBCStatement& operator=(const TIBCStatement&) = delete;

  // Prepares `clientText` (already in the connection's character set) in the connection's
  // dialect, starting the transaction when it is not active, and describes its parameters into
  // Params, with room for `expectedParams` entries to begin with; the descriptor grows when the
  // server describes more.
  void Prepare(const std::string& clientText, int expectedParams);
  TSQLDA& Params() { return params_; }
  // Executes with the values in Params.
  void Execute();
  // The rows the last execution inserted or updated (isc_info_sql_records).
  int64_t RecordsWritten();

 private:
  TIBCConnection& connection_;
  TIBCTransaction& transaction_;
  isc_stmt_handle handle_ = 0;
  TSQLDA params_;
};
