// libFuzzer target: every input tokenizes or raises ScriptError with a position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/script/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    std::vector<Token> tokens = Tokenize(text);
    if (tokens.empty() || tokens.back().kind != Tok::End) __builtin_trap();
  } catch (const ScriptError& e) {
    if (e.pos().line < 1 || e.pos().column < 1) __builtin_trap();
  }
  return 0;
}
