/*
 * Turns a failed client-library status vector into a thrown EIBCError: CheckIBCStatus tests the
 * vector and passes failures to RaiseIBCError, which asks the library for the SQL code, texts and
 * status number.
 */
#include "platform/fb/errors.h"

#include "client_entry_points.h"

// The base Exception is built first, so it copies message before ibcErrorMsg_ moves it.
EIBCError::EIBCError(int errorCode, std::string message, std::string sqlErrorMsg, int errorNumber)
    : Exception(message),
      errorCode_(errorCode),
      errorNumber_(errorNumber),
      ibcErrorMsg_(std::move(message)),
      sqlErrorMsg_(std::move(sqlErrorMsg)) {}

void CheckIBCStatus(const TGDS& gds, const ISC_STATUS* status) {
  if (status[0] == 1 && status[1] != 0) RaiseIBCError(gds, status);
}

void RaiseIBCError(const TGDS& gds, const ISC_STATUS* status) {
  int sqlCode = 0;
  int errorNumber = 0;
  std::string message;
  std::string sqlMessage;
  gds.GetIBError(status, sqlCode, message, sqlMessage, errorNumber);
  throw EIBCError(sqlCode, std::move(message), std::move(sqlMessage), errorNumber);
}
