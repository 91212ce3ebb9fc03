#include "platform/base/exceptions.h"

#include <cstring>

#include "platform/base/utf8_validity.h"

std::string SysErrorMessage(int errorCode) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  return text;
}

void RaiseLastOSError(int errorCode, const std::string& context) {
  std::string text = SysErrorMessage(errorCode);
  // The context names files, and a file's name may hold bytes that a terminal acts on.
  if (!context.empty()) text = EscapeForMessage(context) + ": " + text;
  throw EOSError(text, errorCode);
}
