#pragma once
// Runs a compiled program. The main routine's slot 0 is the result (the value of an evaluated
// expression). An exception leaves unchanged; `failedAt` then holds the position of the
// statement that raised it, when it was raised inside the program.

#include "platform/script/program.h"

struct RunOutcome {
  bool hasPosition = false;
  SourcePos failedAt;
};

ScriptValue RunProgram(TfsScript& script, const CompiledProgram& program, RunOutcome& outcome);
