#include "setup/exec_and_wait.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each argument reaches the program as one argument, byte for byte, whatever it holds: blanks,
// tabs, quotes, backslashes before a quote and at the end, an empty one, non-ASCII letters and
// shell syntax.
TEST(ExecAndWaitTest, ArgumentsReachTheProgramByteForByte) {
  TempDir dir;
  const std::vector<std::string> given{"a b",
                                       "say \"hi\"",
                                       "C:\\dir\\",
                                       "\\\\srv\\\"share\"\\\\",
                                       "",
                                       "\ttab\t",
                                       "účetní žal",
                                       "$(id);'x' `id`",
                                       "\"\"",
                                       "a\"\"b",
                                       "\\",
                                       "\"",
                                       "x\\\\\" y\\\""};
  std::vector<std::string> argv{"/bin/sh", "-c", "for a; do printf '%s\\0' \"$a\"; done > \"$0\"", dir.file("args")};
  argv.insert(argv.end(), given.begin(), given.end());
  EXPECT_EQ(ExecAndWait(argv, SW_SHOWNORMAL), 0u);
  std::string expected;
  for (const std::string& argument : given) expected += argument + '\0';
  EXPECT_EQ(ReadFileBytes(dir.file("args")), expected);
}

// The program runs in the caller's current folder, whatever folder its own name holds and
// whatever its other arguments hold: relative names among the arguments (a backup file, a
// database of the embedded engine) mean what they mean for the caller.
TEST(ExecAndWaitTest, TheProgramRunsInTheCallersFolder) {
  TempDir dir;
  const std::string seen = dir.file("pwd.txt");
  const std::vector<std::string> environment{"OUT=" + seen};
  for (const std::string folder : {"tools", "to ols", "to\"ols", "nástroje", "to'ols\\"}) {
    fs::create_directory(dir.file(folder));
    const std::string program = dir.file(folder + "/where");
    WriteFileBytes(program, "#!/bin/sh\npwd > \"$OUT\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"relative.fbk"}, {"-FETCH_PASSWORD", "/dev/fd/0", "x.fbk"}}) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      fs::remove(seen);
      EXPECT_EQ(ExecAndWait(argv, SW_SHOWNORMAL, &environment), 0u);
      EXPECT_EQ(ReadFileBytes(seen), fs::current_path().string() + "\n")
          << "program " << program << " with " << arguments.size() << " arguments";
    }
  }
}

}  // namespace
