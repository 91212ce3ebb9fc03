// renova as a real process: started with its command line against the loopback https server,
// reporting to a stand-in caller window in another process; the question is answered by played
// input (VARNEX_UI_SCRIPT), the installer is a shell script the server serves.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/base/temporary_file.h"
#include "platform/win/messages.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/local_user.h"
#include "tools/testsupport/temp_dir.h"
#include "updater/test_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts argv[0] by its path, with no PATH search, and returns the new pid, or -1 when posix_spawn
// fails; the char pointers borrow argv's strings, which outlive the call.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Polls every 50 ms, 200 times, then once more: true as soon as the condition holds, false after
// about 10 s.
bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class RenovaE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suiteDir_ = new TempDir;
    ca_ = new TestCertificateAuthority(suiteDir_->path(), "e2e", {"127.0.0.1"});
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete suiteDir_;
  }

  void SetUp() override {
    // gtest builds a new fixture for each test, so each test gets fresh run, reg, www and bin
    // folders in its own dir_.
    for (const char* sub : {"run", "reg", "www", "bin"}) std::filesystem::create_directories(dir_.file(sub));
    // run and reg are narrowed to the owner alone (rwx------).
    for (const char* privateDir : {"run", "reg"})
      std::filesystem::permissions(dir_.file(privateDir), std::filesystem::perms::owner_all);
    // A copy of its own: the log lies beside the program file.
    std::filesystem::copy_file(VARNEX_RENOVA, renova());
    // setenv changes this process's environment, which Spawn passes on; SetUp runs before every
    // test, so a test that overrides one of these, as the trickling-server test does with the
    // time-out, affects only itself.
    setenv("VARNEX_RUNTIME_DIR", dir_.file("run").c_str(), 1);
    setenv("VARNEX_REGISTRY_DIR", dir_.file("reg").c_str(), 1);
    setenv("VARNEX_UPDATE_CA_BUNDLE", ca_->caFile.c_str(), 1);
    setenv("VARNEX_UPDATE_TIMEOUT", "10", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // answer.txt does not exist yet; each test writes it through Answer before renova runs.
    setenv("VARNEX_UI_SCRIPT", dir_.file("answer.txt").c_str(), 1);
    // The installer says where it runs and as what: "<its working folder>/<its $0>".
    WriteFileBytes(dir_.file("www/setup.sh"),
                   "#!/bin/sh\necho \"$(pwd)/$0\" > '" + dir_.file("installer-ran") + "'\n");
    // The server serves www, so desc.json and setup.sh written there later are served as they
    // stand when requested.
    server_ = std::make_unique<UpdateServer>(dir_.file("www"), ca_->certFile, ca_->keyFile);

    callerPid_ = Spawn({VARNEX_CALLER_STANDIN, dir_.file("caller.txt"), "90"});
    ASSERT_GT(callerPid_, 0);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.file("caller.txt")); }));
    std::istringstream first(ReadFileBytes(dir_.file("caller.txt")));
    std::string line;
    std::getline(first, line);
    callerHandle_ = line.substr(5);
    // Received keeps only the lines carrying this id.
    notify_ = RegisterWindowMessage("REVEZIR_UVA_REDIZE");
  }
  void TearDown() override {
    if (callerPid_ > 0) {
      kill(callerPid_, SIGKILL);
      waitpid(callerPid_, nullptr, 0);
    }
  }

  // renova runs from the copy in dir_'s bin, so its renova.log and its download folder bin/temp
  // land in the test's folder.
  std::string renova() const { return dir_.file("bin/renova"); }
  // The input played into the program's dialog (VARNEX_UI_SCRIPT, private as it must be).
  void Answer(const std::string& steps) {
    // The file is written first and then set to 0600, so it is private whether or not it existed
    // before.
    WriteFileBytes(dir_.file("answer.txt"), steps);
    std::filesystem::permissions(dir_.file("answer.txt"), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
  }
  void Publish(const std::string& version) {
    WriteFileBytes(dir_.file("www/desc.json"),
                   "{\"copyright\":\"c\",\"mxAuthor\":\"a\",\"mxDownload\":\"" + server_->url("setup.sh") +
                       "\",\"mxClientSideName\":\"setup.sh\",\"mxEmail\":\"e\",\"mxProduct\":\"Varnex\","
                       "\"mxVersion\":\"" + version + "\",\"mxVersionDB\":\"2.3.0.0\"}");
  }
  // renova gets the server's desc.json, version 2.0 and the caller's handle, then params; the
  // result is what WaitChild reports within 60 s, and a failed Spawn hands -1 to WaitChild.
  int Run(const std::vector<std::string>& params) {
    std::vector<std::string> argv = {renova(), "url=" + server_->url("desc.json"), "version=2.0",
                                     "apprechandle=" + callerHandle_};
    argv.insert(argv.end(), params.begin(), params.end());
    return WaitChild(Spawn(argv), 60s);
  }
  // The notification codes the caller received, in order.
  std::vector<int> Received() {
    std::vector<int> codes;
    std::istringstream in(ReadFileBytes(dir_.file("caller.txt")));
    std::string line;
    // Lines read msg=<id> wparam=<code>; with id N the line msg=N wparam=4 gives 4, while the
    // handle line and other messages are skipped.
    const std::string prefix = "msg=" + std::to_string(notify_) + " wparam=";
    while (std::getline(in, line)) {
      // rfind from position 0 can match only at the start, so this is a prefix test.
      if (line.rfind(prefix, 0) == 0) codes.push_back(std::stoi(line.substr(prefix.size())));
    }
    return codes;
  }

  // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite, the CA before its
  // folder.
  static TempDir* suiteDir_;
  static TestCertificateAuthority* ca_;
  TempDir dir_;
  std::unique_ptr<UpdateServer> server_;
  pid_t callerPid_ = -1;
  std::string callerHandle_;
  UINT notify_ = 0;
};
TempDir* RenovaE2ETest::suiteDir_;
TestCertificateAuthority* RenovaE2ETest::ca_;

TEST_F(RenovaE2ETest, AcceptedUpdateIsDownloadedAndStarted) {
  Publish("3.0.0.0");
  Answer("click btnOK\n");
  EXPECT_EQ(Run({"silent"}), 1);
  EXPECT_EQ(Received(), (std::vector<int>{1, 4, 4, 5}));
  // The installer may run after renova has ended, so its mark file is polled for.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.file("installer-ran")); }));
  // Started from inside the download folder, never by its path again.
  EXPECT_EQ(ReadFileBytes(dir_.file("installer-ran")), dir_.file("bin/temp/./setup.sh") + "\n");
  const std::string log = ReadFileBytes(dir_.file("bin/renova.log"));
  EXPECT_NE(log.find("Info>Update version 3.0.0.0 found\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Info>Application quit\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Error>"), std::string::npos) << log;
  // Entries carry the date and time in the Czech formats ("dd.MM.yyyy H:mm:ss").
  const size_t entry = log.find("]Info>Application start");
  ASSERT_NE(entry, std::string::npos);
  // The stamp is what lies between the last '[' before the start entry and the ']' that opens the
  // entry.
  const std::string stamp = log.substr(log.rfind('[', entry) + 1, entry - log.rfind('[', entry) - 1);
  unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  char end = 0;
  // Exactly six fields must parse: a character after the seconds would fill end and make seven,
  // and a missing field makes fewer.
  EXPECT_EQ(std::sscanf(stamp.c_str(), "%2u.%2u.%4u %2u:%2u:%2u%c", &day, &month, &year, &hour, &minute, &second, &end),
            6)
      << stamp;
  // Positions 2, 5 and 10 hold '.', '.' and ' ' only with a two-digit day and month and a
  // four-digit year; a stamp with a one-digit day fails.
  EXPECT_EQ(stamp.substr(2, 1) + stamp.substr(5, 1) + stamp.substr(10, 1), ".. ") << stamp;  // two-digit day, month
}

TEST_F(RenovaE2ETest, DeclinedUpdateOnlyReportsTheFind) {
  Publish("3.0.0.0");
  Answer("click btnCancel\n");
  EXPECT_EQ(Run({}), 1);
  // Declining leaves only the first notification and no downloaded installer.
  EXPECT_EQ(Received(), (std::vector<int>{1}));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
}

TEST_F(RenovaE2ETest, NoUpdateThenNoCheckWithinTheInterval) {
  Publish("2.0.0.0");
  Answer("");
  EXPECT_EQ(Run({"silent"}), 2);
  EXPECT_EQ(Received(), (std::vector<int>{2}));
  EXPECT_EQ(Run({"silent"}), 0);  // checked a moment ago, nothing newer was found then
  EXPECT_EQ(Received(), (std::vector<int>{2}));
  // force makes renova check despite the interval, so 2 is sent again.
  EXPECT_EQ(Run({"silent", "force"}), 2);
  EXPECT_EQ(Received(), (std::vector<int>{2, 2}));
  const std::string log = ReadFileBytes(dir_.file("bin/renova.log"));
  EXPECT_NE(log.find("Info>Check needed: false"), std::string::npos);
}

TEST_F(RenovaE2ETest, SecondCopyWithTheSameMutexEndsAtOnce) {
  Publish("3.0.0.0");
  // The first copy waits at the question until the second one has come and gone.
  Answer("touch " + dir_.file("asking") + "\nsleep 3000\nclick btnCancel\n");
  // Started directly, not through Run, so the test can go on while this copy waits at the
  // question.
  const pid_t first = Spawn({renova(), "url=" + server_->url("desc.json"), "version=2.0", "mutexname=RenovaE2E",
                             "apprechandle=" + callerHandle_});
  // The answer script touches asking first, so the file's existence means the first copy is at the
  // question.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir_.file("asking")); }));
  // Even with force, the second copy ends with 0 while the first is running.
  EXPECT_EQ(Run({"mutexname=RenovaE2E", "force"}), 0);
  EXPECT_EQ(WaitChild(first, 60s), 1);
  EXPECT_EQ(Received(), (std::vector<int>{1}));  // the second copy sent nothing
}

TEST_F(RenovaE2ETest, UnreachableServerEndsWithZeroAndAnErrorEntry) {
  Answer("");
  // Port 1 on the loopback, not the test server, so the description cannot be fetched.
  const std::vector<std::string> argv = {renova(), "url=https://127.0.0.1:1/desc.json", "version=2.0",
                                         "apprechandle=" + callerHandle_};
  EXPECT_EQ(WaitChild(Spawn(argv), 60s), 0);
  EXPECT_TRUE(Received().empty());
  EXPECT_NE(ReadFileBytes(dir_.file("bin/renova.log")).find("Error>"), std::string::npos);
}

TEST_F(RenovaE2ETest, TricklingServerCannotHoldAHiddenRun) {
  Publish("3.0.0.0");
  Answer("");
  // The shorter time-out lets the run end well inside the 15 s bound below.
  setenv("VARNEX_UPDATE_TIMEOUT", "2", 1);
  const auto start = std::chrono::steady_clock::now();
  const int code = WaitChild(Spawn({renova(), "url=" + server_->url("trickle/200/desc.json"), "version=2.0", "silent",
                                   "apprechandle=" + callerHandle_}),
                            60s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(code, 0);
  // The bound is far below the 60 s WaitChild allows, so a run the server holds fails here.
  EXPECT_LT(seconds, 15.0);
  EXPECT_TRUE(Received().empty());
  const std::string log = ReadFileBytes(dir_.file("bin/renova.log"));
  EXPECT_NE(log.find("Error>Transfer not complete within 2 s"), std::string::npos) << log;
  EXPECT_NE(log.find("Info>Application quit"), std::string::npos) << log;
}

// A run killed during the download leaves nothing under the installer's name and starts
// nothing; the next run clears what the killed one left.
TEST_F(RenovaE2ETest, KilledDownloadLeavesNoInstallerAndIsClearedLater) {
  // The 400 KiB of x after '#' is a shell comment, so the script still runs, but it takes long to
  // serve.
  WriteFileBytes(dir_.file("www/setup.sh"), "#!/bin/sh\necho ran > '" + dir_.file("installer-ran") + "'\n#" +
                                                std::string(400 * 1024, 'x') + "\n");
  // Written by hand instead of through Publish, so that mxDownload goes through the server's
  // slow/20 path.
  WriteFileBytes(dir_.file("www/desc.json"),
                 "{\"copyright\":\"c\",\"mxAuthor\":\"a\",\"mxDownload\":\"" + server_->url("slow/20/setup.sh") +
                     "\",\"mxClientSideName\":\"setup.sh\",\"mxEmail\":\"e\",\"mxProduct\":\"Varnex\","
                     "\"mxVersion\":\"3.0\",\"mxVersionDB\":\"2.3.0.0\"}");
  Answer("click btnOK\n");
  // What renova started is this process's child once renova is gone, so the test can wait for it.
  struct Subreaper {
    Subreaper() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } adopter;
  // Children present before renova starts, so WaitForChildrenOtherThan leaves them out.
  const std::vector<pid_t> children = ChildProcesses();
  const pid_t pid = Spawn({renova(), "url=" + server_->url("desc.json"), "version=2.0", "silent",
                           "apprechandle=" + callerHandle_});
  auto partFiles = [&] {
    std::vector<std::filesystem::path> found;
    // With an error_code, a staging folder that does not exist yet gives an empty list instead of
    // an exception.
    std::error_code missing;
    for (const auto& entry :
         std::filesystem::directory_iterator(TemporaryStagingFolder(dir_.file("bin/temp")), missing))
      found.push_back(entry.path());
    return found;
  };
  ASSERT_TRUE(WaitFor([&] {
    const auto found = partFiles();
    // Past 20 KiB of about 400 KiB, the transfer is under way and far from its end, so the kill
    // lands in the middle of it.
    return !found.empty() && std::filesystem::file_size(found[0]) > 20 * 1024;
  }));
  // SIGKILL gives renova no chance to clean up; waitpid reaps it.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // The partial file stays in the staging folder under another name; nothing appears as setup.sh.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
  EXPECT_EQ(partFiles().size(), 1u);
  // Whatever renova started, now adopted by this process, must end before the missing
  // installer-ran proves anything.
  WaitForChildrenOtherThan(children, 10s);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("installer-ran")));

  Answer("click btnCancel\n");
  // Declining still clears the partial file the killed run left.
  EXPECT_EQ(Run({"silent"}), 1);
  EXPECT_TRUE(partFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
}

// renova installed by root, run by an ordinary user (a private group, umask 002): the program's
// folder takes nothing of his, so his log goes to his state folder and the installer to his
// cache folder, and a silent run ends without a box (a box would hold the run, nobody closes it).
TEST_F(RenovaE2ETest, ProgramInstalledByRootKeepsTheUsersFilesInHisFolders) {
  std::string whyNot;
  const std::unique_ptr<TLocalUser> user = TLocalUser::Make(whyNot);
  if (!user) GTEST_SKIP() << whyNot;
  // 0711 lets other users pass through dir_ without listing it; bin and renova are readable and
  // executable by all but writable only by the owner.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir_.file("bin").c_str(), 0755), 0);
  ASSERT_EQ(chmod(renova().c_str(), 0755), 0);
  const std::string home = user->Home();
  const std::string answer = home + "/answer.txt", ca = home + "/ca.pem";
  WriteFileBytes(answer, "click btnOK\n");
  std::filesystem::copy_file(ca_->caFile, ca);
  // The answer file and the CA copy belong to the user, mode 0600, because renova reads them as
  // that user.
  for (const std::string& file : {answer, ca}) {
    ASSERT_EQ(chown(file.c_str(), user->Uid(), user->Gid()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  }
  // This installer marks its run in $HOME, which the user can write.
  WriteFileBytes(dir_.file("www/setup.sh"), "#!/bin/sh\necho \"$(pwd)/$0\" > \"$HOME/installer-ran\"\n");
  Publish("3.0.0.0");

  TChildProgram run;
  run.args = user->RunAsPrefix();
  for (const std::string& word : {renova(), "url=" + server_->url("desc.json"), std::string("version=2.0"),
                                  std::string("silent")})
    run.args.push_back(word);
  // The user's run gets only these variables; there is no VARNEX_REGISTRY_DIR, unlike the runs
  // started under SetUp.
  run.env = {"HOME=" + home, "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "VARNEX_UPDATE_CA_BUNDLE=" + ca,
             "VARNEX_UPDATE_TIMEOUT=10", "VARNEX_UI_SCRIPT=" + answer, "VARNEX_RUNTIME_DIR=" + home + "/run"};
  run.outputFile = dir_.file("output.txt");
  EXPECT_EQ(WaitChild(SpawnChild(run), 30s), 1) << ReadFileBytes(dir_.file("output.txt"));

  // The user cannot write bin, so the log is expected under ~/.local/state/varnex.
  const std::string log = ReadFileBytes(home + "/.local/state/varnex/renova.log");
  EXPECT_NE(log.find("Info>Application quit\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error>"), std::string::npos) << log;
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(home + "/installer-ran"); }));
  // Here pwd is ~/.cache/varnex, the download folder.
  EXPECT_EQ(ReadFileBytes(home + "/installer-ran"), home + "/.cache/varnex/./setup.sh\n");
  for (const char* folder : {"/.local", "/.local/state", "/.local/state/varnex", "/.cache", "/.cache/varnex"}) {
    struct stat info {};
    ASSERT_EQ(lstat((home + folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_uid, user->Uid()) << folder;
    // st_mode & 077 keeps only the group and other bits; zero means each folder is private to its
    // owner.
    EXPECT_EQ(info.st_mode & 077, 0u) << folder;
  }
  // renova's folder holds nothing but the program.
  EXPECT_EQ(FolderContents(dir_.file("bin")), std::vector<std::string>{"renova"});
}

}  // namespace
