#include "platform/base/exceptions.h"

#include <cstring>

std::string SysErrorMessage(int errorCode) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  return text;
}

void RaiseLastOSError(int errorCode, const std::string& context) {
  std::string text = SysErrorMessage(errorCode);
  if (!context.empty()) text = context + ": " + text;
  throw EOSError(text, errorCode);
}
