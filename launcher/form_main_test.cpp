/*
 * Exercises the login form headlessly in a temporary folder whose P/bin holds varnex.exe, copied
 * from VARNEX_STANDIN, with the registry kept in memory. FakeDatabase and its FakeStore append
 * every call to one shared log, so the tests can compare the exact order of target, open, query,
 * file update, commit, close and unload. A start of the main application is detected by the
 * varnex.exe.args file that appears next to it, which holds one argument per line. Keys and typing
 * go through THeadlessDriver. Message boxes are read from the backend's record, and saved settings
 * are read back by recreating the settings object.
 */
#include "launcher/form_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "clientfiles/file_update_base.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "launcher/login_database.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/errors.h"
#include "platform/ui/application.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/screen.h"
#include "platform/win/registry_env.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// A file store whose update walks two rows (one staged for a restart) through the form's events.
class FakeStore : public THVDBFileUpdateBase {
 public:
  void PrepareTransaction() override {}
  void CheckDatabase() override {}
  void CommitTransaction() override {}
  void DoSaveFileToDB(const std::string&, const std::string&, TFileUpdateFlags, THOSPlatforms) override {}
  bool HasTransaction() override { return false; }
  // Logs the root folder and platform flag, and fails before any row when asked. Otherwise it runs
  // the duringUpdate hook and sends two rows through the form's handler, the first flagged
  // fufAfterRestart and the second plain. Each row is logged as "load" or "pass over" from the
  // doContinue the form leaves.
  int32_t CheckAndUpdateFilesFromDB(const std::string& RootDir, bool AUsePlatform) override {
    log->push_back("files " + RootDir + (AUsePlatform ? " platform" : ""));
    if (fail) throw Exception("Soubor nelze zapsat");
    if (duringUpdate) duringUpdate();
    for (auto flags : {TFileUpdateFlags{TFileUpdateFlag::fufAfterRestart}, TFileUpdateFlags{}}) {
      std::string name = "<app>\\bin\\a.dll";
      bool doContinue = true;
      THOSPlatforms platforms;
      OnBeforeLoadFileFromDB(this, name, doContinue, flags, platforms);
      log->push_back(doContinue ? "load" : "pass over");
    }
    OnProgress(this, "Načítám", 3, 40);
    // Read between the 40 and 100 reports, this tells whether the form showed its progress item
    // while files were read.
    progressShownDuringRead = progressItem->Visible();
    OnProgress(this, "Hotovo", 4, 100);
    return 0;
  }
  // Points at the owning database's log (wired in Open), so store and database calls interleave in
  // one sequence.
  std::vector<std::string>* log = nullptr;
  std::function<void()> duringUpdate;
  TLayoutItem* progressItem = nullptr;
  bool fail = false, progressShownDuringRead = false;
};

class FakeDatabase : public ILoginDatabase {
 public:
  TIBCConnection& Connection() override { return connection; }
  void SetDBName(const std::string& name) override { log.push_back("target " + name); }
  // Logs the user, role and charset the form put on the connection. The hook runs before any
  // refusal, so a test can act while the form is busy. A refusal throws kLoginRefusedError and
  // leaves the database disconnected.
  void Open() override {
    log.push_back("open " + connection.Username + " " + connection.Role + " " + connection.Charset);
    if (duringOpen) duringOpen();
    if (refuseLogin) throw EIBCError(-902, "Your user name and password are not defined", "", kLoginRefusedError);
    connected = true;
  }
  void Close() override {
    // A close is logged only while connected, so a refused open logs none.
    if (connected) log.push_back("close");
    connected = false;
  }
  bool Connected() override { return connected; }
  // A non-empty grantedRole overrides the requested one, e.g. "qk" or "NONE" against a requested
  // QK.
  std::string GetCurrentRole() override { return grantedRole.empty() ? connection.Role : grantedRole; }
  std::vector<std::string> QueryValues(const std::string& sql) override {
    log.push_back("query " + sql);
    // Returns the version parts for any SQL; the default 2.3.0 meets the form's requirement.
    return version;
  }
  bool InTransaction() override { return connected; }
  void Commit() override { log.push_back("commit"); }
  // Records whether the connection was still open, so the log shows whether close came before
  // unload.
  void UnloadClientLibrary() override { log.push_back(connected ? "unload while connected" : "unload"); }
  THVDBFileUpdateBase& FileStore() override { return store; }

  TIBCConnection connection;
  FakeStore store;
  std::vector<std::string> log;
  bool connected = false, refuseLogin = false;
  std::string grantedRole;
  std::vector<std::string> version{"2", "3", "0"};
  std::function<void()> duringOpen;
};

// A workstation in a temporary folder: P/bin holds the launcher and the stand-in main
// application, the registry lives in memory.
class LoginForm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.file("P/bin"));
    std::filesystem::copy_file(VARNEX_STANDIN, dir.file("P/bin/varnex.exe"));
    InstallExceptionDialog();
    // A prepared workstation has its user record.
    Settings().AppRootSettings().User = TUser{};
    Settings().AppRootSettings().Save();
  }
  // Created on first use; tests reset it to force a fresh read of what the form saved. A Load that
  // throws is ignored.
  THVRegistry& Settings() {
    if (!settings) {
      settings = std::make_unique<THVRegistry>(&registry);
      settings->DCP_RC6 = &cipher;
      try {
        settings->Load();
      } catch (const std::exception&) {
        // A new registry has no user record yet.
      }
    }
    return *settings;
  }
  // Per RequestedRole, type 1 asks for the RO role and any other type asks for QK.
  void SetUserType(int32_t type) {
    Settings().AppRootSettings().User.UserType = type;
    Settings().AppRootSettings().Save();
  }
  // Each call builds a new form and database; the lambda runs while the form is being constructed,
  // so db is set by the time the store is wired below. Assigning form destroys the previous form
  // after the new one is built.
  TFormMain& Open() {
    TFormMainEnvironment environment;
    environment.ProgramFile = dir.file("P/bin/portiq");
    environment.Registry = &registry;
    environment.CreateDatabase = [this] {
      auto database = std::make_unique<FakeDatabase>();
      db = database.get();
      db->store.log = &db->log;
      return database;
    };
    form = std::make_unique<TFormMain>(nullptr, environment);
    db->store.progressItem = form->dxliProgress;
    form->Show();
    return *form;
  }
  // Empty when the main application has not written its record.
  std::vector<std::string> StartedWith() {
    std::ifstream in(dir.file("P/bin/varnex.exe.args"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Shown() {
    std::vector<std::string> texts;
    for (const TShownMessageBox& box : backend->MessageBoxes) texts.push_back(box.Text);
    return texts;
  }
  void TypeLogin(const std::string& user, const std::string& password) {
    THeadlessDriver driver(*form);
    form->SetActiveControl(form->cxmeUserName);
    driver.Type(user);
    form->SetActiveControl(form->EditPassword);
    driver.Type(password);
  }
  // The stand-in runs detached; wait for its record.
  void WaitForStart() {
    // Up to 500 polls of 10 ms, about five seconds; it returns even if nothing appears, leaving
    // the assertions that follow to report it.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("P/bin/varnex.exe.args")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  TScopedHeadlessBackend backend;
  TempDir dir;
  MemRegistryEnv registry;
  TDCP_rc6 cipher;
  std::unique_ptr<THVRegistry> settings;
  std::unique_ptr<TFormMain> form;
  FakeDatabase* db = nullptr;
};

// A remembered login fills both fields and focuses OK, a last user name alone focuses the
// password, and nothing focuses the user name. Construction only sets the target
// "dbserver:VARNEXQK" and opens nothing.
TEST_F(LoginForm, StartUpFillsTheFormFromTheRememberedOrLastLogin) {
  struct Case {
    bool remember;
    const char* last;
    const char* focus;
  } cases[] = {{true, "", "btnOK"}, {false, "NOVAK", "EditPassword"}, {false, "", "cxmeUserName"}};
  for (const Case& c : cases) {
    THVRDatabaseSettings& s = Settings().DatabaseSettings();
    s.DBRememberLogin = c.remember;
    s.DBRememberUserName = c.remember ? "USER1" : "";
    s.DBRememberPassword = c.remember ? "tajne" : "";
    s.DBLastUserName = c.last;
    s.DBServerName = "dbserver";
    s.Save();
    TFormMain& f = Open();
    EXPECT_EQ(f.ActiveControl()->Name(), c.focus);
    EXPECT_EQ(f.cxcbRememberLogin->Checked(), c.remember);
    EXPECT_EQ(f.cxmeUserName->Text(), c.remember ? "USER1" : c.last);
    EXPECT_EQ(f.EditPassword->Text(), c.remember ? "tajne" : "");
    EXPECT_EQ(f.btnOK->Enabled(), c.remember);
    EXPECT_TRUE(f.btnCancel->Enabled());
    EXPECT_EQ(db->log, std::vector<std::string>{"target dbserver:VARNEXQK"});
    if (c.remember) {  // Enter on the focused OK button logs in
      THeadlessDriver(f).Press(VK_RETURN);
      ASSERT_GE(db->log.size(), 2u);
      EXPECT_EQ(db->log[1], "open USER1 QK WIN1250");
    }
  }
  // These checks use the last case's database: the application folder is the one above bin, and
  // its restart_files folder has been created.
  EXPECT_EQ(db->store.AppDir, dir.file("P"));
  EXPECT_EQ(db->store.RestartFilesDir(), dir.file("P/restart_files"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("P/restart_files")));
  EXPECT_EQ(form->Caption(), "Přihlášení k aplikaci");
  EXPECT_FALSE(form->dxliProgress->Visible());
}

// Names are upper-cased with spaces and dots dropped ("novak 1.x" becomes "NOVAK1X") and cut to 32
// characters; a password of blanks counts as empty.
TEST_F(LoginForm, OkNeedsANonBlankNameAndPasswordAndNamesAreCapitals) {
  TFormMain& f = Open();
  THeadlessDriver user(f);
  EXPECT_FALSE(f.btnOK->Enabled());
  user.Type("novak 1.x");
  EXPECT_EQ(f.cxmeUserName->Text(), "NOVAK1X");
  user.Press(VK_RETURN);  // the password is empty: Enter moves on like Tab
  EXPECT_EQ(f.ActiveControl(), f.EditPassword);
  user.Type("   ");
  EXPECT_FALSE(f.btnOK->Enabled());
  // Only the SetDBName entry from construction.
  EXPECT_TRUE(db->log.size() == 1) << "no login was tried";
  user.Type("x");
  EXPECT_TRUE(f.btnOK->Enabled());
  f.cxmeUserName->SetText("");
  f.SetActiveControl(f.cxmeUserName);
  user.Type(std::string(40, 'a'));
  EXPECT_EQ(f.cxmeUserName->Text(), std::string(32, 'A'));
}

// User type 1 asks for RO. Files are updated under the launcher's folder with its trailing
// delimiter, and the row staged for a restart is passed over. The connection is closed before the
// client library is unloaded, and the args file shows the password exactly as typed.
TEST_F(LoginForm, EnterInThePasswordLogsInAndStartsTheMainApplicationWithTheLogin) {
  SetUserType(1);
  TFormMain& f = Open();
  TypeLogin("user1", "Heslo 1");
  std::vector<bool> busyDuringOpen;
  db->duringOpen = [&] {
    busyDuringOpen = {f.IsBusy(), f.dxLayoutControl1->Enabled(), Screen().Cursor() == crSQLWait,
                      f.ActionOK->Enabled(), f.ActionCancel->Enabled()};
  };
  f.cxcbRememberLogin->SetChecked(true);
  THeadlessDriver(f).Press(VK_RETURN);
  WaitForStart();
  EXPECT_EQ(StartedWith(), (std::vector<std::string>{"login=true", "lc_ctype=WIN1250", "user_name=USER1",
                                                      "password=Heslo 1", "sql_role_name=RO"}));
  EXPECT_EQ(db->log, (std::vector<std::string>{
                         "target :VARNEXQK", "open USER1 RO WIN1250",
                         "query select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB",
                         "files " + dir.file("P/bin/"), "pass over", "load", "commit", "close", "unload"}));
  // While opening: busy, the layout disabled, the SQL wait cursor shown, and both actions
  // disabled.
  EXPECT_EQ(busyDuringOpen, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_TRUE(db->store.progressShownDuringRead);
  EXPECT_FALSE(f.Shown()) << "the launcher ends";
  EXPECT_FALSE(f.IsBusy());
  EXPECT_EQ(Screen().Cursor(), crDefault);
  EXPECT_TRUE(Shown().empty());

  // Dropping the settings object makes the next Settings() read what the form saved.
  settings.reset();  // the login is remembered for the next start
  THVRDatabaseSettings& s = Settings().DatabaseSettings();
  EXPECT_TRUE(s.DBRememberLogin);
  EXPECT_EQ(s.DBRememberUserName, "USER1");
  EXPECT_EQ(s.DBRememberPassword, "Heslo 1");
}

// A close request (the title bar) during a running login is held until the running step can stop:
// the window stays shown and busy meanwhile, the rows not yet brought are passed over, the
// connection is closed, nothing is started and no box is shown; then the launcher ends.
TEST_F(LoginForm, ACloseRequestDuringTheLoginStartsNothingAndEndsWhenTheStepCanStop) {
  // The log up to the version query, shared by both cases.
  const std::vector<std::string> target{"target :VARNEXQK", "open USER1 QK WIN1250",
                                        "query select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB"};
  struct Case {
    const char* name;
    bool duringUpdate;
    std::vector<std::string> after;  // the log after the version query
  } cases[] = {
      {"during the attach", false, {"commit", "close", "unload"}},
      {"during the update", true, {"files " + dir.file("P/bin/"), "pass over", "pass over", "commit", "close", "unload"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFormMain& f = Open();
    TypeLogin("user1", "Heslo1");
    std::vector<bool> afterRequest;
    auto requestClose = [&] {
      f.Close();
      afterRequest = {f.Shown(), f.IsBusy(), Screen().Cursor() == crSQLWait};
    };
    (c.duringUpdate ? db->store.duringUpdate : db->duringOpen) = requestClose;
    THeadlessDriver(f).Press(VK_RETURN);
    EXPECT_EQ(afterRequest, (std::vector<bool>{true, true, true})) << "the window stays, busy";
    std::vector<std::string> expected = target;
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(db->log, expected);
    EXPECT_FALSE(f.Shown()) << "the launcher ends";
    EXPECT_TRUE(Shown().empty());
    // The start would be detached, so this gives such a program time to write its record before
    // the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(dir.file("P/bin/varnex.exe.args"))) << "the main application was started";
  }
}

// Quotes and backslashes of a password must not end its pair or swallow the next one.
TEST_F(LoginForm, TheMainApplicationGetsThePasswordExactlyAsTyped) {
  // Passwords with embedded quotes, trailing or doubled backslashes, spaces and non-ASCII letters
  // must each arrive as one argument, unchanged.
  SetUserType(1);
  for (const std::string password : {"ab\"cd", "tr\\", "\"", "\\", "a\\\"b", "x\\\\", "\\\"\\", "two words \\",
                                     "  \"  ", "\\\\\"\"", "C:\\dir\\", "Žluťoučký kůň \"úpěl\""}) {
    SCOPED_TRACE(password);
    // Removed so that WaitForStart waits for this round's record, not the previous one.
    std::filesystem::remove(dir.file("P/bin/varnex.exe.args"));
    TFormMain& f = Open();
    TypeLogin("user1", password);
    THeadlessDriver(f).Press(VK_RETURN);
    WaitForStart();
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{"login=true", "lc_ctype=WIN1250", "user_name=USER1",
                                                       "password=" + password, "sql_role_name=RO"}));
  }
}

// User type 2 asks for QK, and a role granted as "qk" still passes, so the role check ignores
// letter case. Unticking the box empties the saved name and password.
TEST_F(LoginForm, UntickingTheBoxClearsTheRememberedLoginAndQkIsTheOtherRole) {
  Settings().DatabaseSettings().DBRememberLogin = true;
  Settings().DatabaseSettings().DBRememberUserName = "OLD";
  Settings().DatabaseSettings().DBRememberPassword = "old";
  Settings().DatabaseSettings().Save();
  SetUserType(2);
  TFormMain& f = Open();
  db->grantedRole = "qk";  // granted under another letter case
  THeadlessDriver user(f);
  user.Click(*f.cxcbRememberLogin);
  EXPECT_FALSE(f.cxcbRememberLogin->Checked());
  user.Click(*f.btnOK);
  WaitForStart();
  const std::vector<std::string> started = StartedWith();
  ASSERT_FALSE(started.empty()) << "the main application was not started";
  EXPECT_EQ(started.back(), "sql_role_name=QK");
  settings.reset();
  EXPECT_FALSE(Settings().DatabaseSettings().DBRememberLogin);
  EXPECT_EQ(Settings().DatabaseSettings().DBRememberUserName, "");
  EXPECT_EQ(Settings().DatabaseSettings().DBRememberPassword, "");
}

// Each failure shows exactly one box, closes the form, leaves the database disconnected and
// nothing started. Only a refused login clears the password and focuses it; the version cases show
// the form requires 2.3.
TEST_F(LoginForm, FailedLoginsShowTheirMessageStartNothingAndEndTheLauncher) {
  struct Case {
    const char* name;
    bool refuse;
    const char* grantedRole;
    std::vector<std::string> version;
    std::string message;
  } cases[] = {
      {"wrong password", true, "", {"2", "3", "0"}, "Chybné uživatelské jméno nebo heslo"},
      {"role not granted", false, "NONE", {"2", "3", "0"},
       "Uživatel USER1 nemá povolen přístup k software Varnex. \r\nPřihlašte se jako uživatel \"RURUZERUZ\", "
       "spusťte správu uživatelských účtů , povolte uživateli přístup do Varnex a znovu se přihlašte"},
      {"version 2.2", false, "", {"2", "2", "9"}, "Aktuální verze databáze je 2.2,požadována je verze databáze 2.3"},
      {"version 1.9", false, "", {"1", "9", "0"}, "Aktuální verze databáze je 1.9,požadována je verze databáze 2.3"},
  };
  for (const Case& c : cases) {
    backend->MessageBoxes.clear();
    TFormMain& f = Open();
    db->refuseLogin = c.refuse;
    db->grantedRole = c.grantedRole;
    db->version = c.version;
    TypeLogin("user1", "spatne");
    THeadlessDriver(f).Press(VK_RETURN);
    EXPECT_EQ(Shown(), std::vector<std::string>{c.message}) << c.name;
    EXPECT_FALSE(f.Shown()) << c.name;
    EXPECT_FALSE(db->connected) << c.name;
    EXPECT_FALSE(f.IsBusy()) << c.name;
    EXPECT_EQ(f.EditPassword->Text().empty(), c.refuse) << c.name;
    if (c.refuse) {
      EXPECT_EQ(f.ActiveControl(), f.EditPassword);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("P/bin/varnex.exe.args")));
}

// Parts are compared as numbers: 2.10 is newer than 2.3, though "10" sorts before "3" as text.
TEST_F(LoginForm, NewerDatabasesPass) {
  for (std::vector<std::string> version : {std::vector<std::string>{"3", "0", "0"}, {"2", "10", "0"}}) {
    std::filesystem::remove(dir.file("P/bin/varnex.exe.args"));
    TFormMain& f = Open();
    db->version = version;
    TypeLogin("u", "p");
    THeadlessDriver(f).Press(VK_RETURN);
    WaitForStart();
    EXPECT_EQ(StartedWith(), (std::vector<std::string>{"login=true", "lc_ctype=WIN1250", "user_name=U", "password=p",
                                                        "sql_role_name=QK"}))
        << version[0] << "." << version[1];
  }
}

// A store error shows the exception's text, and a failed start shows the system message for a
// missing file. In both cases the form stays open with OK usable, and the last logged call is
// unload.
TEST_F(LoginForm, AFailedFileUpdateOrStartKeepsTheDialogOpen) {
  TFormMain& f = Open();
  db->store.fail = true;
  TypeLogin("u", "p");
  THeadlessDriver user(f);
  user.Press(VK_RETURN);
  EXPECT_EQ(Shown(), std::vector<std::string>{"Soubor nelze zapsat"});
  EXPECT_TRUE(f.Shown());
  EXPECT_FALSE(db->connected);
  EXPECT_FALSE(f.IsBusy());
  EXPECT_TRUE(f.btnOK->Enabled()) << "OK can be tried again";

  db->store.fail = false;
  std::filesystem::remove(dir.file("P/bin/varnex.exe"));
  user.Click(*f.btnOK);
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[1], SysErrorMessage(ENOENT));
  EXPECT_TRUE(f.Shown());
  EXPECT_EQ(db->log.back(), "unload");
}

// The title-bar close ends with nothing started. Escape (Cancel) starts the main application with
// "login=false" and leaves only the construction entry in the log.
TEST_F(LoginForm, CancelStartsWithoutLoginAndTheCloseBoxOnlyEnds) {
  TFormMain& f = Open();
  THeadlessDriver user(f);
  user.CloseByTitleBar();
  EXPECT_FALSE(f.Shown());
  EXPECT_FALSE(std::filesystem::exists(dir.file("P/bin/varnex.exe.args")));

  TFormMain& g = Open();
  THeadlessDriver(g).Press(VK_ESCAPE);
  WaitForStart();
  EXPECT_EQ(StartedWith(), std::vector<std::string>{"login=false"});
  EXPECT_FALSE(g.Shown());
  EXPECT_EQ(db->log.size(), 1u) << "no connection was made";
}

TEST_F(LoginForm, BrokenSettingsEndTheProgramBeforeTheDialog) {
  // The restart folder cannot be created where a file stands.
  WriteFileBytes(dir.file("P/restart_files"), "x");
  EXPECT_ANY_THROW(Open());
  EXPECT_TRUE(Application()->Terminated());
}

}  // namespace
