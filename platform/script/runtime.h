#pragma once
// Pieces shared by the virtual machine and the run-time library: the exception objects scripts
// see, the exception a script raises, text helpers that count characters (code points).

#include <exception>
#include <string>
#include <string_view>

#include "platform/script/script.h"

// An exception as a script object: E.Message, E.ClassName. `original` is the exception that
// was caught, raised again unchanged by "raise E".
class ExceptionObject : public ScriptObject {
 public:
  std::string className = "Exception";
  std::string message;
  std::exception_ptr original;
};

// What "raise SomeClass.Create(...)" throws: the message and the script class it was made of.
class EScriptException : public Exception {
 public:
  EScriptException(std::string className, std::string message)
      : Exception(std::move(message)), className_(std::move(className)) {}
  const std::string& ClassName() const { return className_; }

 private:
  std::string className_;
};

// The script class name and the message of any caught exception.
std::string ExceptionClassName(const std::exception_ptr& ex);
std::string ExceptionMessage(const std::exception_ptr& ex);

// The script whose program runs on this thread (innermost), or null.
TfsScript* RunningScript();

// Registers the run-time library (functions, constants, TObject ... TStringList, exceptions).
void RegisterRuntimeLibrary(TfsScript& unit);
