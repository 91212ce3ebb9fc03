// libFuzzer target: every input parses and compiles (as a program, an evaluation and a
// declaration text), or raises ScriptError with a position. Nothing is run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static TfsScript* script = new TfsScript;
  script->Lines = text;
  if (!script->Compile() && script->ErrorPos().empty()) __builtin_trap();
  try {
    ParseSignature(text);
  } catch (const ScriptError&) {
  }
  return 0;
}
