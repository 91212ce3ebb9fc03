// Archives that are not regular files: a named pipe under an archive's name is refused at once
// with the back-end's text for what is not its archive, never opened for a blocking read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "compression/compressor.h"
#include "compression/standard_compressors.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/temp_dir.h"

namespace {

TEST(SpecialFilesTest, ANamedPipeIsRefusedWithoutBlocking) {
  RegisterStandardCompressors();
  TempDir dir;
  struct Case {
    std::string ext;
    std::string message;  // %s: the pipe's path
  } cases[] = {
      {".7z", "Archiv \"%s\" je poškozený nebo neúplný"},
      {".zip", "Archiv \"%s\" je poškozený nebo neúplný"},
      {".fxc", "Soubor \"%s\" není archiv .fxc"},
  };
  for (const Case& c : cases) {
    const std::string pipe = dir.file("x" + c.ext);
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, pipe);
    // In a child, so that a read that blocks ends the case instead of the whole run.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(c.ext, true));
      try {
        compressor->GetArchiveFilenames(pipe, nullptr);
      } catch (const EHFBDBCompressError& e) {
        ::_exit(e.Message() == expected ? 0 : 3);
      } catch (...) {
        ::_exit(4);
      }
      ::_exit(5);
    }
    EXPECT_EQ(0, WaitChild(pid, std::chrono::seconds(10))) << c.ext << " (-1: blocked, 3: another text)";
  }
}

}  // namespace
