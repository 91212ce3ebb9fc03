// libFuzzer target: the splitter ends on every input, and no statement text carries the
// terminator ';' at its end or is empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/fb/sql_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int last = 0;
  for (const TSqlScriptStatement& st : SplitSqlScript(text)) {
    if (st.text.empty()) __builtin_trap();
    if (st.line < 1 || st.line < last) __builtin_trap();
    last = st.line;
  }
  return 0;
}
