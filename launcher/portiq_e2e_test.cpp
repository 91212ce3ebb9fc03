// portiq as a real process against the project's private Firebird server (launcher/portiq_fixture.h).
// Error dialogs are written to portiq's error output on the offscreen platform.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <thread>

#include "launcher/portiq_fixture.h"
#include "platform/base/temporary_file.h"
#include "tools/testsupport/child_process.h"

namespace fs = std::filesystem;

namespace {

// Each test builds a new workstation on the private server with two users: readOnly_ gets the RO
// role and nobody_ gets none, so nobody_ logs in without a role.
class PortiqEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = ServerSettingsFromEnvironment();
    if (!server) GTEST_SKIP() << "no private Firebird server (tools/firebird/fbserver.sh)";
    ws_ = std::make_unique<TPortiqWorkstation>(*server, VARNEX_PORTIQ, VARNEX_STANDIN);
    readOnly_ = ws_->CreateUser("PQRO", "Heslo1");
    nobody_ = ws_->CreateUser("PQNO", "Heslo2");
    ws_->Exec("grant RO to " + readOnly_);
  }
  std::string File(const std::string& name) const { return ws_->Dir().file(name); }
  // The UI script that portiq plays: it clicks the user name field, types the user, tabs to the
  // password field, types the password and presses Enter.
  static std::string LoginScript(const std::string& user, const std::string& password) {
    return "click cxmeUserName\ntype " + user + "\nkey Tab\ntype " + password + "\nkey Enter\n";
  }

  std::unique_ptr<TPortiqWorkstation> ws_;
  std::string readOnly_, nobody_;
};

// Three stored files with different flags. A stale local copy is replaced, a file held until after
// the disconnection still arrives before the run ends, and a file flagged for after the restart
// stays out of the tree.
TEST_F(PortiqEndToEnd, AGoodLoginUpdatesTheFilesAndStartsTheMainApplication) {
  ws_->StoreFile("<app>\\bin\\data\\changed.txt", "new content", {TFileUpdateFlag::fufFlexCompress});
  ws_->StoreFile("<app>\\bin\\held.so", "held back", {TFileUpdateFlag::fufAfterDisconnect});
  ws_->StoreFile("<app>\\bin\\later.dll", "after restart", {TFileUpdateFlag::fufAfterRestart});
  fs::create_directories(File("P/bin/data"));
  WriteFileBytes(File("P/bin/data/changed.txt"), "old content");

  TPortiqRun run = ws_->RunWith(LoginScript(readOnly_, "Heslo1"));
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("Varnex:"), std::string::npos) << run.Errors;
  ASSERT_TRUE(ws_->StartedWithin(5000)) << run.Errors;
  // The comparison is of ordered vectors, so the main application must get login=true first and
  // then the connection's charset, user, password and role as arguments in this order.
  EXPECT_EQ(ws_->StartedWith(), (std::vector<std::string>{"login=true", "lc_ctype=WIN1250", "user_name=" + readOnly_,
                                                          "password=Heslo1", "sql_role_name=RO"}));
  EXPECT_EQ(ReadFileBytes(File("P/bin/data/changed.txt")), "new content");
  EXPECT_EQ(ReadFileBytes(File("P/bin/held.so")), "held back");
  // The after-restart file is expected neither in bin nor as a copy.bat, though the restart_files
  // folder must exist.
  EXPECT_FALSE(fs::exists(File("P/bin/later.dll")));
  EXPECT_FALSE(fs::exists(File("P/restart_files/copy.bat")));
  EXPECT_TRUE(fs::is_directory(File("P/restart_files")));
}

// A workstation without the main application gets it from the file table and can start it.
TEST_F(PortiqEndToEnd, AMainApplicationDeliveredForTheFirstTimeStarts) {
  // The workstation's own main program becomes the stored content and is then deleted, so only the
  // login can bring it back.
  const std::string program = ReadFileBytes(File("P/bin/varnex.exe"));
  ws_->StoreFile("<app>\\bin\\varnex.exe", program, {TFileUpdateFlag::fufFlexCompress});
  ws_->StoreFile("<app>\\bin\\readme.txt", "text", {TFileUpdateFlag::fufFlexCompress});
  fs::remove(File("P/bin/varnex.exe"));

  TPortiqRun run = ws_->RunWith(LoginScript(readOnly_, "Heslo1"));
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("Varnex:"), std::string::npos) << run.Errors;
  EXPECT_TRUE(ws_->StartedWithin(5000)) << run.Errors;
  EXPECT_EQ(ReadFileBytes(File("P/bin/varnex.exe")), program);
  // StartedWithin already shows the delivered program ran; here the plain readme.txt must get no
  // execute bit for owner, group or others.
  const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  EXPECT_EQ(fs::status(File("P/bin/readme.txt")).permissions() & exec, fs::perms::none);
}

// kill -9 of portiq at random points of a full update leaves every program file with its old or
// its new content, and the next login repairs the tree and leaves no temporary file behind.
// VARNEX_PORTIQ_KILLS sets the number of kills (default 3; the long form runs 200 or more).
TEST_F(PortiqEndToEnd, KilledUpdatesLeaveOldOrNewFilesAndTheNextLoginRepairs) {
  const char* killsText = std::getenv("VARNEX_PORTIQ_KILLS");
  const int kills = killsText && std::atoi(killsText) > 0 ? std::atoi(killsText) : 3;
  // The generator is seeded with the kill count, so a given VARNEX_PORTIQ_KILLS repeats the same
  // contents and kill times; without it the seed is 3.
  std::mt19937 random(killsText ? static_cast<unsigned>(std::atoi(killsText)) : 3u);
  struct Program {
    std::string relative;   // under P/bin
    std::string oldContent; // empty: missing before the update
    std::string newContent;
    TFileUpdateFlags flags;
  };
  std::vector<Program> files;
  // Text content uses the letters a to t, other content any byte. All draws share one generator,
  // so the order of these calls fixes every file.
  auto bytes = [&](size_t size, bool text) {
    std::string b(size, ' ');
    for (char& c : b) c = text ? static_cast<char>('a' + random() % 20) : static_cast<char>(random());
    return b;
  };
  // 2 << 20 is 2 MiB; noise2.dll has no old content, so it is missing before each run.
  files.push_back({"big/noise1.dll", bytes(2 << 20, false), bytes(2 << 20, false), {TFileUpdateFlag::fufFlexCompress}});
  files.push_back({"big/noise2.dll", "", bytes(2 << 20, false), {TFileUpdateFlag::fufFlexCompress}});
  files.push_back({"big/text.txt", bytes(1 << 20, true), bytes(3 << 20, true), {TFileUpdateFlag::fufFlexCompress}});
  files.push_back({"held.so", "old held", "new held", {TFileUpdateFlag::fufAfterDisconnect}});
  // Thirty small files spread over d0 to d3. When i % 3 is 0 (0, 3, 6, ...) the file starts
  // missing, and odd i gives text. For example, i = 4 gives d0/f4.dll: 11000 old binary bytes and
  // 16000 new ones.
  for (int i = 0; i < 30; ++i)
    files.push_back({"small/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dll",
                     i % 3 ? bytes(5000 + 1500 * i, i % 2) : "", bytes(10000 + 1500 * i, i % 2),
                     {TFileUpdateFlag::fufFlexCompress}});
  for (const Program& f : files) {
    std::string stored = "<app>\\bin\\" + f.relative;
    // The stored names use backslashes, so every slash of the relative path is turned into one.
    std::replace(stored.begin(), stored.end(), '/', '\\');
    ws_->StoreFile(stored, f.newContent, f.flags);
  }
  // Puts the tree back to its state before the update: files without old content are removed, the
  // others are rewritten with it.
  auto restore = [&] {
    for (const Program& f : files) {
      const std::string path = File("P/bin/" + f.relative);
      if (f.oldContent.empty()) {
        fs::remove(path);
      } else {
        fs::create_directories(fs::path(path).parent_path());
        WriteFileBytes(path, f.oldContent);
      }
    }
  };
  // The staging folders of the temporary files, and what they hold.
  const std::string staging = fs::path(TemporaryStagingFolder("")).filename().string();
  // Collects each staging folder anywhere under P, together with its direct entries.
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(File("P")))
      if (entry.path().filename() == staging || entry.path().parent_path().filename() == staging)
        found.push_back(entry.path().string());
    return found;
  };
  const std::string script = LoginScript(readOnly_, "Heslo1");

  // One whole run tells how long a full update takes.
  restore();
  const auto start = std::chrono::steady_clock::now();
  TPortiqRun whole = ws_->RunWith(script);
  const auto wholeTime = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(whole.ExitCode, 0) << whole.Errors;
  // The whole run's time in microseconds bounds the random delay, so each kill falls somewhere
  // inside a typical update.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(wholeTime).count();

  int stale = 0;
  for (int k = 0; k < kills; ++k) {
    restore();
    // Start returns at once, so the kill can land while portiq is still running.
    const pid_t pid = ws_->Start(script, File("errors-kill"));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, limit)(random)));
    kill(pid, SIGKILL);
    WaitChild(pid, std::chrono::seconds(60));
    for (const Program& f : files) {
      const std::string path = File("P/bin/" + f.relative);
      // A missing file passes only if it had no old content; otherwise it would be lost.
      if (!fs::exists(path)) {
        EXPECT_TRUE(f.oldContent.empty()) << "kill " << k << ": " << f.relative << " lost";
        continue;
      }
      const std::string content = ReadFileBytes(path);
      EXPECT_TRUE(content == f.oldContent || content == f.newContent)
          << "kill " << k << ": " << f.relative << " has " << content.size() << " bytes of neither version";
    }
    // The largest number of leftovers after any single kill is only printed; the check that none
    // are left comes after the repair run.
    stale = std::max(stale, static_cast<int>(temporaries().size()));
  }
  std::printf("# %d kills at up to %.0f ms (a whole run's time); at most %d temporary files left at once\n", kills,
              limit / 1000.0, stale);

  // One undisturbed login must bring every file to its new content and remove every staging
  // folder.
  TPortiqRun repair = ws_->RunWith(script);
  EXPECT_EQ(repair.ExitCode, 0) << repair.Errors;
  for (const Program& f : files)
    EXPECT_EQ(ReadFileBytes(File("P/bin/" + f.relative)), f.newContent) << f.relative;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Each refused login must print its message and start nothing within 300 ms.
TEST_F(PortiqEndToEnd, RefusedLoginsShowTheirMessageAndStartNothing) {
  TPortiqRun wrong = ws_->RunWith(LoginScript(readOnly_, "spatne"));
  EXPECT_NE(wrong.Errors.find("Varnex: Chybné uživatelské jméno nebo heslo"), std::string::npos) << wrong.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));

  // The form takes 32 letters, the server at most 31 (it aborts on more): the answer is a refused
  // login, and the server goes on answering the logins below.
  TPortiqRun longName = ws_->RunWith(LoginScript(std::string(32, 'L'), "Heslo1"));
  EXPECT_NE(longName.Errors.find("Varnex: Chybné uživatelské jméno nebo heslo"), std::string::npos) << longName.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));

  TPortiqRun withoutRole = ws_->RunWith(LoginScript(nobody_, "Heslo2"));
  EXPECT_NE(withoutRole.Errors.find("Uživatel " + nobody_ + " nemá povolen přístup k software Varnex."),
            std::string::npos)
      << withoutRole.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));

  // With the database set to version 2.2, the expected message asks for 2.3.
  ws_->SetVersion(2, 2);
  TPortiqRun old = ws_->RunWith(LoginScript(readOnly_, "Heslo1"));
  EXPECT_NE(old.Errors.find("Aktuální verze databáze je 2.2,požadována je verze databáze 2.3"), std::string::npos)
      << old.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));
  // Every refused login still exits with 0, and Heslo1 must never appear in the error output, even
  // in runs where it was typed.
  for (const TPortiqRun* run : {&wrong, &longName, &withoutRole, &old}) {
    EXPECT_EQ(run->ExitCode, 0) << run->Errors;
    EXPECT_EQ(run->Errors.find("Heslo1"), std::string::npos) << "no password in what portiq prints";
  }
}

// The first copy signals readiness with the ready file, waits to be activated and then cancels
// with Esc.
TEST_F(PortiqEndToEnd, CancelStartsWithoutLoginAndASecondCopyActivatesTheFirst) {
  std::string ready = File("ready");
  std::string firstErrors = File("first.err");
  pid_t first = ws_->Start("touch " + ready + "\nwait-activated\nkey Esc\n", firstErrors);
  // Polls for up to 1000 times 10 ms, that is ten seconds.
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready)) << ReadFileBytes(firstErrors);
  EXPECT_FALSE(ws_->Started());

  TPortiqRun second = ws_->RunWith("");  // shows nothing, signals the first copy and ends
  EXPECT_EQ(second.ExitCode, 0) << second.Errors;
  EXPECT_EQ(WaitChild(first, std::chrono::seconds(60)), 0) << ReadFileBytes(firstErrors);
  EXPECT_TRUE(ws_->StartedWithin(5000));
  // Cancel starts the main application with login=false alone.
  EXPECT_EQ(ws_->StartedWith(), std::vector<std::string>{"login=false"});
}

}  // namespace
