#pragma once
// The database error: a failed call of the client library, with the server's SQL code
// (ErrorCode), its status code (ErrorNumber, e.g. 335544472 for a refused login) and texts.
// Every ISC status vector becomes this exception in one place: CheckIBCStatus.
#include <ibase.h>

#include <string>

#include "platform/base/exceptions.h"

class TGDS;

class EIBCError : public Exception {
 public:
  EIBCError(int errorCode, std::string message, std::string sqlErrorMsg, int errorNumber);
  // The SQL code (isc_sqlcode), e.g. -902.
  int ErrorCode() const { return errorCode_; }
  // The first status code of the vector (isc_arg_gds value).
  int ErrorNumber() const { return errorNumber_; }
  // The server's message texts, one a line.
  const std::string& IBCErrorMsg() const { return ibcErrorMsg_; }
  const std::string& SqlErrorMsg() const { return sqlErrorMsg_; }

 private:
  int errorCode_;
  int errorNumber_;
  std::string ibcErrorMsg_;
  std::string sqlErrorMsg_;
};

// Raises the EIBCError that the status vector describes when the call failed
// (status[0] == 1 and status[1] != 0); returns otherwise.
void CheckIBCStatus(const TGDS& gds, const ISC_STATUS* status);
[[noreturn]] void RaiseIBCError(const TGDS& gds, const ISC_STATUS* status);

// Server status codes the layer and its callers test for.
constexpr int kIscLoginError = 335544472;     // isc_login
constexpr int kIscSegment = 335544366;        // isc_segment: a partial segment was returned
constexpr int kIscSegstrEof = 335544367;      // isc_segstr_eof
