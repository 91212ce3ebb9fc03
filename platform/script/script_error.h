#pragma once
// The engine's error: a message and the position (line and column, 1-based) it belongs to.
// Every compile and run-time error of the engine is raised through RaiseScriptError.

#include <string>

#include "platform/base/exceptions.h"

struct SourcePos {
  int line = 0;
  int column = 0;
};

// "line:column", the form of the script object's ErrorPos.
std::string PosText(SourcePos pos);

class ScriptError : public Exception {
 public:
  ScriptError(std::string message, SourcePos pos) : Exception(std::move(message)), pos_(pos) {}
  SourcePos pos() const { return pos_; }

 private:
  SourcePos pos_;
};

[[noreturn]] void RaiseScriptError(SourcePos pos, std::string message);
