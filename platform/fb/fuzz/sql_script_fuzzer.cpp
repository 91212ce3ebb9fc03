// libFuzzer target: the SQL script splitter.
// Contract: it ends on every input, no statement text is empty, and the statements' line
// numbers start at 1 or later and never go back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/fb/sql_script.h"
#include "tools/testsupport/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int last = 1;
  for (const TSqlScriptStatement& statement : SplitSqlScript(text)) {
    FUZZ_CHECK(!statement.text.empty());
    FUZZ_CHECK(statement.line >= last);
    last = statement.line;
  }
  return 0;
}
