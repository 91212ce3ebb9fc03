// portiq as a real process while its database server goes away (a private server of this test,
// killed by its pid): at the login and in the middle of bringing the program files up to date.
// portiq must show an error and start nothing, leave every program file whole (the old content
// or the new one, no temporary file), and complete the next run once the server is back.
//
// VARNEX_FAULT_ROUNDS (default 2) sets how many random kill points the update case tries.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "launcher/portiq_fixture.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/private_server.h"

namespace fs = std::filesystem;

namespace {

int Rounds() {
  const char* setting = std::getenv("VARNEX_FAULT_ROUNDS");
  return setting && std::atoi(setting) > 0 ? std::atoi(setting) : 2;
}

std::string LoginScript(const std::string& user, const std::string& password) {
  return "click cxmeUserName\ntype " + user + "\nkey Tab\ntype " + password + "\nkey Enter\n";
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Waits until portiq ends (its exit code) or has shown an error dialog (then kills it: -1).
int WaitForEndOrError(pid_t pid, const std::string& errorFile) {
  return WaitChild(pid, std::chrono::seconds(60),
                   [&] { return ReadFileBytes(errorFile).find("Varnex: ") != std::string::npos; });
}

class PortiqServerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = std::make_unique<TPrivateFirebirdServer>();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "the private Firebird server could not be started: " << e.what();
    }
    setenv("VARNEX_FB_ROOT", server_->Root().c_str(), 1);  // the fixture's lock goes with the server
    ws_ = std::make_unique<TPortiqWorkstation>(server_->Settings(), VARNEX_PORTIQ, VARNEX_STANDIN);
    user_ = ws_->CreateUser("PQLOSS", "Heslo1");
    ws_->Exec("grant RO to " + user_);
  }
  void TearDown() override {
    if (server_ && !server_->Running()) RestartServer();
  }

  void RestartServer() {
    server_->Restart();
    try {
      ws_->Admin().Close();
    } catch (const std::exception&) {
      // the attachment died with the server
    }
    ws_->Admin().Open();
  }

  std::string File(const std::string& name) const { return ws_->Dir().file(name); }

  std::unique_ptr<TPrivateFirebirdServer> server_;
  std::unique_ptr<TPortiqWorkstation> ws_;
  std::string user_;
};

TEST_F(PortiqServerLoss, LoginWithoutServerShowsTheErrorAndTheNextRunLogsIn) {
  server_->Kill();
  const TPortiqRun run = ws_->RunWith(LoginScript(user_, "Heslo1"));
  EXPECT_NE(run.Errors.find("Varnex: "), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find(server_->Settings().server), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Errors.find("Heslo1"), std::string::npos) << "no password in what portiq prints";
  EXPECT_FALSE(ws_->StartedWithin(300));

  RestartServer();
  const TPortiqRun next = ws_->RunWith(LoginScript(user_, "Heslo1"));
  EXPECT_EQ(next.ExitCode, 0) << next.Errors;
  EXPECT_TRUE(ws_->StartedWithin(5000)) << next.Errors;
}

TEST_F(PortiqServerLoss, UpdateCutOffLeavesWholeFilesAndTheNextRunCompletes) {
  constexpr int kFiles = 10;
  std::map<std::string, std::string> stored;  // path under P/bin -> new content
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = "lib" + std::to_string(n) + ".so";
    stored[name] = Noise(512 * 1024, n);
    ws_->StoreFile("<app>\\bin\\" + name, stored[name], {TFileUpdateFlag::fufFlexCompress});
  }
  const auto writeOldFiles = [&] {
    for (const auto& [name, content] : stored) WriteFileBytes(File("P/bin/" + name), "old " + name);
  };
  writeOldFiles();
  const auto start = std::chrono::steady_clock::now();
  TPortiqRun full = ws_->RunWith(LoginScript(user_, "Heslo1"));
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(full.ExitCode, 0) << full.Errors;
  for (const auto& [name, content] : stored) ASSERT_TRUE(ReadFileBytes(File("P/bin/" + name)) == content) << name;

  std::mt19937 random(std::random_device{}());
  for (int round = 1; round <= Rounds(); ++round) {
    writeOldFiles();
    ws_->ForgetStart();
    const auto point = std::chrono::milliseconds(std::uniform_int_distribution<long>(0, span.count())(random));
    const std::string when = "server killed after " + std::to_string(point.count()) + " ms of " +
                             std::to_string(span.count());
    const std::string errors = File("errors-cut" + std::to_string(round));
    const pid_t pid = ws_->Start(LoginScript(user_, "Heslo1"), errors);
    std::this_thread::sleep_for(point);
    server_->Kill();
    // A failed login ends portiq; a failed file update leaves the dialog open for another try,
    // so once its error is shown the test ends portiq itself.
    const int exitCode = WaitForEndOrError(pid, errors);
    if (std::getenv("VARNEX_FAULT_VERBOSE"))
      std::printf("%s: exit %d\n%s\n", when.c_str(), exitCode, ReadFileBytes(errors).c_str());
    if (exitCode != 0) {
      EXPECT_NE(ReadFileBytes(errors).find("Varnex: "), std::string::npos) << when << ": no error shown";
    }
    const std::set<std::string> own{"portiq", "varnex.exe", "varnex.exe.args"};
    for (const auto& entry : fs::recursive_directory_iterator(File("P/bin"))) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), File("P/bin")).string();
      if (own.count(name)) continue;
      const auto known = stored.find(name);
      ASSERT_NE(known, stored.end()) << when << ": a stray file " << name << "\n" << ReadFileBytes(errors);
      const std::string content = ReadFileBytes(entry.path());
      EXPECT_TRUE(content == known->second || content == "old " + name)
          << when << ": " << name << " is half-written (" << content.size() << " bytes)";
    }
    RestartServer();
    ws_->ForgetStart();
    const TPortiqRun next = ws_->RunWith(LoginScript(user_, "Heslo1"));
    ASSERT_EQ(next.ExitCode, 0) << when << "\n" << next.Errors;
    EXPECT_TRUE(ws_->StartedWithin(5000)) << when << "\n" << next.Errors;
    for (const auto& [name, content] : stored) EXPECT_TRUE(ReadFileBytes(File("P/bin/" + name)) == content) << when;
  }
}

// SIGTERM or SIGINT while portiq waits for its server in the middle of the file update
// (the server is paused once the first new file is in place, so the login cannot end before the
// signal) ends portiq by that signal: nothing is started, every file is old or new, and the next
// run completes.
TEST_F(PortiqServerLoss, ASignalDuringTheUpdateEndsPortiqByItAndStartsNothing) {
  constexpr int kFiles = 6;
  constexpr size_t kSize = 256 * 1024;
  std::map<std::string, std::string> stored;  // path under P/bin -> new content
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = "lib" + std::to_string(n) + ".so";
    stored[name] = Noise(kSize, 100 + n);
    ws_->StoreFile("<app>\\bin\\" + name, stored[name], {TFileUpdateFlag::fufFlexCompress});
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    const std::string name = sigabbrev_np(signal);
    SCOPED_TRACE(name);
    for (const auto& [file, content] : stored) WriteFileBytes(File("P/bin/" + file), "old " + file);
    ws_->ForgetStart();
    const std::string errors = File("errors-" + name);
    const pid_t pid = ws_->Start(LoginScript(user_, "Heslo1"), errors);
    const auto anyNew = [&] {
      for (const auto& [file, content] : stored) {
        std::error_code error;
        if (fs::file_size(File("P/bin/" + file), error) == kSize) return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!anyNew() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->Pause();
    ASSERT_TRUE(anyNew()) << "no file was brought within a minute\n" << ReadFileBytes(errors);
    // portiq cannot end its login before the server answers; this gives the signal a login
    // that is surely waiting for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, signal);
    const std::string ending = WaitChildEnding(pid, std::chrono::seconds(10));
    server_->Resume();
    EXPECT_EQ(ending, "signal " + name) << ReadFileBytes(errors);
    EXPECT_FALSE(ws_->StartedWithin(300)) << "the main application was started";
    for (const auto& [file, content] : stored) {
      const std::string now = ReadFileBytes(File("P/bin/" + file));
      EXPECT_TRUE(now == content || now == "old " + file) << file << " is half-written (" << now.size() << " bytes)";
    }
  }
  const TPortiqRun next = ws_->RunWith(LoginScript(user_, "Heslo1"));
  ASSERT_EQ(next.ExitCode, 0) << next.Errors;
  EXPECT_TRUE(ws_->StartedWithin(5000)) << next.Errors;
  for (const auto& [file, content] : stored) EXPECT_TRUE(ReadFileBytes(File("P/bin/" + file)) == content) << file;
}

}  // namespace
