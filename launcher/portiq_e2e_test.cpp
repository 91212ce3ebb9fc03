// portiq as a real process against the project's private Firebird server (launcher/portiq_fixture.h).
// Error dialogs are written to portiq's error output on the offscreen platform.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher/portiq_fixture.h"
#include "tools/testsupport/child_process.h"

namespace fs = std::filesystem;

namespace {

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
  static std::string LoginScript(const std::string& user, const std::string& password) {
    return "click cxmeUserName\ntype " + user + "\nkey Tab\ntype " + password + "\nkey Enter\n";
  }

  std::unique_ptr<TPortiqWorkstation> ws_;
  std::string readOnly_, nobody_;
};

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
  EXPECT_EQ(ws_->StartedWith(), (std::vector<std::string>{"login=true", "lc_ctype=WIN1250", "user_name=" + readOnly_,
                                                          "password=Heslo1", "sql_role_name=RO"}));
  EXPECT_EQ(ReadFileBytes(File("P/bin/data/changed.txt")), "new content");
  EXPECT_EQ(ReadFileBytes(File("P/bin/held.so")), "held back");
  EXPECT_FALSE(fs::exists(File("P/bin/later.dll")));
  EXPECT_FALSE(fs::exists(File("P/restart_files/copy.bat")));
  EXPECT_TRUE(fs::is_directory(File("P/restart_files")));
}

TEST_F(PortiqEndToEnd, RefusedLoginsShowTheirMessageAndStartNothing) {
  TPortiqRun wrong = ws_->RunWith(LoginScript(readOnly_, "spatne"));
  EXPECT_NE(wrong.Errors.find("Varnex: Chybné uživatelské jméno nebo heslo"), std::string::npos) << wrong.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));

  TPortiqRun withoutRole = ws_->RunWith(LoginScript(nobody_, "Heslo2"));
  EXPECT_NE(withoutRole.Errors.find("Uživatel " + nobody_ + " nemá povolen přístup k software Varnex."),
            std::string::npos)
      << withoutRole.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));

  ws_->SetVersion(2, 2);
  TPortiqRun old = ws_->RunWith(LoginScript(readOnly_, "Heslo1"));
  EXPECT_NE(old.Errors.find("Aktuální verze databáze je 2.2,požadována je verze databáze 2.3"), std::string::npos)
      << old.Errors;
  EXPECT_FALSE(ws_->StartedWithin(300));
  for (const TPortiqRun* run : {&wrong, &withoutRole, &old}) {
    EXPECT_EQ(run->ExitCode, 0) << run->Errors;
    EXPECT_EQ(run->Errors.find("Heslo1"), std::string::npos) << "no password in what portiq prints";
  }
}

TEST_F(PortiqEndToEnd, CancelStartsWithoutLoginAndASecondCopyActivatesTheFirst) {
  std::string ready = File("ready");
  std::string firstErrors = File("first.err");
  pid_t first = ws_->Start("touch " + ready + "\nwait-activated\nkey Esc\n", firstErrors);
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready)) << ReadFileBytes(firstErrors);
  EXPECT_FALSE(ws_->Started());

  TPortiqRun second = ws_->RunWith("");  // shows nothing, signals the first copy and ends
  EXPECT_EQ(second.ExitCode, 0) << second.Errors;
  EXPECT_EQ(WaitChild(first, std::chrono::seconds(60)), 0) << ReadFileBytes(firstErrors);
  EXPECT_TRUE(ws_->StartedWithin(5000));
  EXPECT_EQ(ws_->StartedWith(), std::vector<std::string>{"login=false"});
}

}  // namespace
