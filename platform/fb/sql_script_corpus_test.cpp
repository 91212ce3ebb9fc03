// Every kept fuzzing input of the splitter ends in statements, none empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fb/sql_script.h"

// Reads each regular file of the corpus directory whole, in binary, and splits it. The test also
// fails when the directory holds no file, so an empty corpus cannot pass.
TEST(SqlScriptFuzzCorpus, EveryInputSplits) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VARNEX_SQL_SCRIPT_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    for (const TSqlScriptStatement& st : SplitSqlScript(ss.str())) {
      EXPECT_FALSE(st.text.empty()) << entry.path();
      EXPECT_GE(st.line, 1) << entry.path();
    }
  }
  EXPECT_GT(files, 0u);
}
