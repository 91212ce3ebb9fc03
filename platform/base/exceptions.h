#pragma once
// The exception classes that every layer raises. `Exception` is the general class the messages
// of the system are raised with; the classes of the subsystems derive from it.

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A text that does not convert to the requested type, or a format that does not fit its arguments.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A failed operating-system call; the message is the system's error text.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int errorCode) : Exception(std::move(message)), errorCode_(errorCode) {}
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// The operating system's text for an errno value.
std::string SysErrorMessage(int errorCode);

// Raises EOSError for errno with "<context>: <system text>" (context left out when empty), the
// context as EscapeForMessage shows it.
[[noreturn]] void RaiseLastOSError(int errorCode, const std::string& context = {});
