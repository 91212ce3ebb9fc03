// The restore arguments against the real backup tool: a database made with isql-fb, backed up
// with gbak and restored with the argument vector, on the embedded engine.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "database/backup/gbak_command_line.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Restore options that create a new database and fail when the target file already exists.
const TIBCRestoreOptions kCreate{roCreateNewDB};
// Adds roReplace to the create option, so an existing target database is overwritten.
const TIBCRestoreOptions kReplace{roCreateNewDB, roReplace};
const THDBVersion kV3("3.0.11.33637");

class RealGbakTest : public ::testing::Test {
 protected:
  // Starts the program, which is looked up on the search path, and waits for it. stdin comes from
  // input.sql and output is appended to output.txt. It returns the exit code, -1 if the program
  // did not exit normally, or -1000 - errno if the spawn failed.
  int Run(std::vector<std::string> args, const std::string& input = {}, const TGbakPasswordFile* password = nullptr) {
    TChildProgram program;
    program.args = std::move(args);
    // The child inherits the password file's descriptor, so the path that Restore hands to gbak
    // can be opened in the child.
    if (password) program.inherited.push_back(password->Descriptor());
    // Any inherited FIREBIRD_LOCK is dropped and replaced with the test's own lock directory, so
    // the embedded engine keeps its lock files inside the temp dir.
    for (const std::string& e : CurrentEnvironment())
      if (e.rfind("FIREBIRD_LOCK=", 0) != 0) program.env.push_back(e);
    program.env.push_back("FIREBIRD_LOCK=" + dir_.file("lock"));
    program.inputFile = dir_.file("input.sql");
    WriteFileBytes(program.inputFile, input);
    program.outputFile = dir_.file("output.txt");
    // Output from every run in a test goes into the same file, which is why the checks search it
    // for substrings and print all of it on failure.
    program.appendOutput = true;
    program.searchPath = true;
    const pid_t pid = SpawnChild(program);
    if (pid < 0) return -1000 - errno;
    int status = 0;
    // waitpid is retried after EINTR; any other failure leaves status 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static int PageSizeOf(const std::string& database) {
    const std::string bytes = ReadFileBytes(database);
    if (bytes.size() < 18) return -1;
    // Reads the little-endian 16-bit value at bytes 16–17. For example, 0x00 and 0x40 give 0 |
    // 0x40 << 8 = 16384.
    return static_cast<uint8_t>(bytes[16]) | static_cast<uint8_t>(bytes[17]) << 8;
  }
  std::vector<std::string> Restore(const std::string& target, int pageSize, TIBCRestoreOptions options,
                                   const TGbakPasswordFile& password) {
    std::vector<std::string> args = THIBDACGbakThread::GetGBAKRestoreArguments(
        target, backup_, "SYSDBA", password.Path(), pageSize, options, kV3, "");
    // GetGBAKRestoreArguments gives only the arguments, so the program name is put in front as
    // argv[0].
    args.insert(args.begin(), "gbak");
    return args;
  }
  void SetUp() override {
    ::mkdir(dir_.file("lock").c_str(), 0700);
    const std::string source = dir_.file("source.fdb");
    ASSERT_EQ(Run({"isql-fb", "-q", "-u", "SYSDBA"}, "create database '" + source +
                                                         "';\ncreate table t(a int);\ninsert into t values (42);\n"
                                                         "commit;\n"),
              0)
        << ReadFileBytes(dir_.file("output.txt"));
    ASSERT_EQ(Run({"gbak", "-b", "-user", "SYSDBA", source, backup_}), 0) << ReadFileBytes(dir_.file("output.txt"));
  }

  TempDir dir_;
  // Declared after dir_, so dir_ already exists when this initializer calls dir_.file. The blank
  // in the name checks that the path is passed as a single argument.
  std::string backup_ = dir_.file("source with blank.fbk");
};

TEST_F(RealGbakTest, RestoresCreatesAndReplaces) {
  TGbakPasswordFile password("not needed by the embedded engine");
  const std::string target = dir_.file("restored db.fdb");
  ASSERT_EQ(Run(Restore(target, 4096, kCreate, password), {}, &password), 0) << ReadFileBytes(dir_.file("output.txt"));
  EXPECT_EQ(PageSizeOf(target), 4096);
  // Without replacement an existing database stays.
  EXPECT_NE(Run(Restore(target, 16384, kCreate, password), {}, &password), 0);
  EXPECT_EQ(PageSizeOf(target), 4096);
  ASSERT_EQ(Run(Restore(target, 16384, kReplace, password), {}, &password), 0) << ReadFileBytes(dir_.file("output.txt"));
  EXPECT_EQ(PageSizeOf(target), 16384);
  // Querying the restored database shows that the row survived the replacing restore.
  ASSERT_EQ(Run({"isql-fb", "-q", target}, "select a from t;\n"), 0);
  EXPECT_THAT(ReadFileBytes(dir_.file("output.txt")), ::testing::HasSubstr("42"));
}

}  // namespace
