#include "database/backup/gbak_command_line.h"

// The password file read by a shell the test starts, as gbak reads it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/win/processes.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// The tool reads the file through its own descriptor table: a tool that opens it only after the
// installer has closed its copy (or ended) still reads the password.
TEST(GbakCommandLineTest, PasswordFileIsPrivateAndOutlivesItsOwnerInTheTool) {
  TempDir dir;
  PROCESS_INFORMATION info;
  {
    TGbakPasswordFile file("sécret");
    struct stat st {};
    ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileBytes(file.Path()), "sécret");
    const std::string script = "while [ ! -e " + dir.file("go") + " ]; do sleep 0.01; done; cat " + file.Path() +
                               " > " + dir.file("read") + " 2>&1";
    const int fd = std::atoi(file.Path().c_str() + file.Path().rfind('/') + 1);
    ASSERT_TRUE(CreateProcess("", "/bin/sh -c " + QuoteCommandLineArgument(script), 0, "", STARTUPINFO{}, &info,
                              nullptr, {fd}));
  }
  WriteFileBytes(dir.file("go"), "");
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(ReadFileBytes(dir.file("read")), "sécret");
}

}  // namespace
