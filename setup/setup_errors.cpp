/*
 * Holds one process-wide last-error text in a function-local static, set directly or from an
 * exception's message.
 */
#include "setup/setup_errors.h"

#include "platform/base/exceptions.h"

namespace {
std::string& Storage() {
  static std::string text;
  return text;
}
}  // namespace

void SetLastErrStr(const std::string& text) { Storage() = text; }
const std::string& LastErrString() { return Storage(); }

std::string ExceptionMessage(const std::exception& error) {
  // The library's Exception gives Message(); any other exception gives what().
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return error.what();
}

void SetLastErrFromException(const std::exception& error) { SetLastErrStr(ExceptionMessage(error)); }
