#include "updater/form_main.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/temporary_file.h"
#include "platform/crypto/sha512_digest.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_backend.h"
#include "platform/win/messages.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"
#include "updater/installer_file.h"
#include "updater/test_server.h"

namespace {

using Args = std::vector<std::string>;

constexpr uint32_t kNotify = 0xC321;  // stands for the registered message number

std::string Description(const std::string& version, const std::string& download, const std::string& clientName,
                        const std::string& extra = "") {
  return "{\"copyright\":\"c\",\"mxAuthor\":\"a\",\"mxDownload\":\"" + download + "\",\"mxClientSideName\":\"" +
         clientName + "\",\"mxEmail\":\"e\",\"mxProduct\":\"Varnex\",\"mxVersion\":\"" + version +
         "\",\"mxVersionDB\":\"2.3.0.0\"" + extra + "}";
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// The file's SHA-512 in lower-case hex, as sha512sum prints it.
std::string Sha512Hex(const std::string& path) {
  std::string hex;
  for (uint8_t byte : Sha512OfFile(path)) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return std::filesystem::exists(path);
}

// Gives `path` a group another user holds (nogroup, the primary group of nobody); false where
// this process may not (only root gives a folder a group he is not in).
bool GiveAGroupOthersHold(const std::string& path) { return geteuid() == 0 && chown(path.c_str(), -1, 65534) == 0; }

// A workstation: the updater's program folder, a caller window in this thread that records the
// notifications, a private registry and runtime folder, the CA of the https server.
class RenovaFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suiteDir_ = new TempDir;
    // One runtime folder for the whole process: the window table keeps the first one it saw.
    setenv("VARNEX_RUNTIME_DIR", suiteDir_->file("run").c_str(), 1);
    std::filesystem::create_directories(suiteDir_->file("run"));
    std::filesystem::permissions(suiteDir_->file("run"), std::filesystem::perms::owner_all);
    ca_ = new TestCertificateAuthority(suiteDir_->path(), "form", {"127.0.0.1"});
    FormatSettings() = GetLocaleFormatSettings(LANG_CZECH_LCID);  // as the program sets them
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete suiteDir_;
  }

  void SetUp() override {
    std::filesystem::create_directories(dir_.file("www"));
    std::filesystem::create_directories(dir_.file("bin"));
    WriteFileBytes(dir_.file("www/setup.sh"), "#!/bin/sh\necho ran > '" + dir_.file("installer-ran") + "'\n");
    WriteFileBytes(dir_.file("www/big.bin"), std::string(300 * 1024, 'x'));
    server_ = std::make_unique<UpdateServer>(dir_.file("www"), ca_->certFile, ca_->keyFile);
    caller_ = CreateWindow("Caller", "caller", 0, [this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == kNotify) received_.push_back(static_cast<int>(w) * 10 + static_cast<int>(l));
      return 0;
    });
    Application()->ExitCode = 0;
  }
  void TearDown() override { DestroyWindow(caller_); }

  void Publish(const std::string& json) { WriteFileBytes(dir_.file("www/desc.json"), json); }
  void AcceptTheUpdate() {
    backend_->OnModal = [](TForm& dialog) {
      THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
    };
  }
  // A run that downloads into `folder` and fails with `error`, or succeeds when it is empty.
  void ExpectDownloadInto(const std::string& folder, bool silent, const std::string& error) {
    SCOPED_TRACE(folder + (silent ? " silent" : ""));
    backend_->MessageBoxes.clear();
    std::filesystem::remove(dir_.file("installer-ran"));
    const std::vector<pid_t> children = ChildProcesses();
    auto form = Create(silent ? Args{"force", "downloaddir=" + folder, "silent"} : Args{"force", "downloaddir=" + folder});
    EXPECT_EQ(form->CheckForUpdates(), error.empty());
    if (error.empty()) {
      EXPECT_TRUE(WaitForFile(dir_.file("installer-ran")));
      return;
    }
    EXPECT_TRUE(Contains(form->Log().Lines(), "Error>" + error)) << ::testing::PrintToString(form->Log().Lines());
    ASSERT_EQ(backend_->MessageBoxes.size(), silent ? 0u : 1u);
    if (!silent) {
      EXPECT_NE(backend_->MessageBoxes[0].Text.find("Aktualizace nebude stažena"), std::string::npos);
    }
    // An installer started by the run is a child of this process: whatever it did is done once
    // it has ended.
    WaitForChildrenOtherThan(children, std::chrono::seconds(10));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("installer-ran")));
  }
  std::string InstallerURL(const std::string& path = "setup.sh") { return server_->url(path); }

  std::unique_ptr<TFormMain> Create(const Args& extraParams, bool withCaller = true) {
    TRenovaEnvironment environment;
    environment.Params = {"url=" + server_->url("desc.json"), "version=2.0"};
    if (withCaller) environment.Params.push_back("apprechandle=" + std::to_string(caller_));
    environment.Params.insert(environment.Params.end(), extraParams.begin(), extraParams.end());
    environment.ProgramFile = dir_.file("bin/renova");
    environment.Registry = &registry_;
    environment.NotifyMessage = kNotify;
    if (clock_ != 0) environment.Clock = [this] { return TDateTime{clock_}; };
    auto form = std::make_unique<TFormMain>(nullptr, std::move(environment));
    form->HWebUpdateJSON1->CABundle = ca_->caFile;
    form->HWebUpdateJSON1->IdleTimeoutSeconds = 5;
    return form;
  }

  static TempDir* suiteDir_;
  static TestCertificateAuthority* ca_;
  TempDir dir_;
  std::unique_ptr<UpdateServer> server_;
  MemRegistryEnv registry_;
  TScopedHeadlessBackend backend_;
  HWND caller_ = 0;
  std::vector<int> received_;  // WParam * 10 + LParam
  double clock_ = 0;  // a fixed date-time number for the program's clock; 0 for the real one
};
TempDir* RenovaFormTest::suiteDir_;
TestCertificateAuthority* RenovaFormTest::ca_;

TEST_F(RenovaFormTest, CreationLogsTheSettingsAndDestructionWritesTheLog) {
  WriteFileBytes(dir_.file("bin/renova.log"), "old line\r\n");
  {
    auto form = Create({"regkey=Foo", "downloaddir=/d/", "timeout=60", "silent"});
    const std::vector<std::string>& lines = form->Log().Lines();
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "old line");
    EXPECT_EQ(lines[1], kLogFrameLine);
    const char* expected[] = {"Application start", "URL=" , "Old version=2.0.0.0",
                              "Reg key=Software\\brantek\\renova\\Foo", "Download dir=/d", "Silent=true",
                              "Force Check=false", "Timeout=60", "LastCheck=30.12.1899",
                              "LastUpdateVersionFound=", "AppRecHandle="};
    for (size_t i = 0; i < std::size(expected); ++i) {
      EXPECT_NE(lines[2 + i].find(std::string("Info>") + expected[i]), std::string::npos) << lines[2 + i];
    }
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(form->HWebUpdateJSON1->RegKey, "Software\\brantek\\renova\\Software\\brantek\\renova\\Foo");
  }
  const std::string log = ReadFileBytes(dir_.file("bin/renova.log"));
  EXPECT_NE(log.find("Info>Application quit\r\n" + kLogFrameLine + "\r\n"), std::string::npos);

  std::filesystem::remove(dir_.file("bin/renova.log"));
  auto noCaller = Create({}, false);
  EXPECT_FALSE(Contains(noCaller->Log().Lines(), "AppRecHandle="));
}

TEST_F(RenovaFormTest, CreationFailsOnABadAddressOrVersion) {
  TRenovaEnvironment environment;
  environment.ProgramFile = dir_.file("bin/renova");
  environment.Registry = &registry_;
  environment.Params = {"url=ftp://x/y"};
  EXPECT_THROW(TFormMain(nullptr, environment), Exception);
  environment.Params = {"version=1.x"};
  EXPECT_THROW(TFormMain(nullptr, environment), EConvertError);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/renova.log")));
}

TEST_F(RenovaFormTest, PolicyDecidesFromTheLastCheck) {
  clock_ = 46000.5;
  auto form = Create({"timeout=3600"});
  auto ago = [&](int seconds) { return TDateTime{clock_ - seconds / 86400.0}; };
  struct Case {
    int secondsAgo;
    const char* lastVersion;
    bool needed;
  } cases[] = {
      {10, "", true},          {10, "2.0.0.0", false}, {10, "1.0.0.0", false}, {10, "2.0.0.1", true},
      {3601, "2.0.0.0", true}, {3600, "2.0.0.0", false}, {3600, "3.0", true},  {-10, "2.0.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(form->CheckNeeded(ago(c.secondsAgo), c.lastVersion), c.needed) << c.secondsAgo << " " << c.lastVersion;
    EXPECT_NE(form->Log().Lines().back().find(c.needed ? "Check needed: true" : "Check needed: false"),
              std::string::npos);
  }
  EXPECT_TRUE(form->CheckNeeded(TDateTime{}, "2.0.0.0"));  // nothing stored: 1899
  EXPECT_THROW(form->CheckNeeded(ago(10), "x"), EConvertError);
}

TEST_F(RenovaFormTest, NoCheckNeededAsksNoServer) {
  Publish("not json: a request would fail the check");
  THWebUpdateJSON state(&registry_);
  state.RegKey = "Software\\brantek\\renova\\Software\\brantek\\renova";
  state.SetLastUpdateCheckDateTime(Now());
  state.SetLastUpdateVersion("2.0.0.0");
  auto form = Create({});
  EXPECT_FALSE(form->CheckForUpdates());
  EXPECT_EQ(Application()->ExitCode, 0);
  EXPECT_TRUE(received_.empty());
  EXPECT_FALSE(Contains(form->Log().Lines(), "Error>"));

  auto forced = Create({"force"});
  EXPECT_FALSE(forced->CheckForUpdates());
  EXPECT_TRUE(Contains(forced->Log().Lines(), "Error>Zadaná hodnota nemá formát JSON"));
  EXPECT_FALSE(Contains(forced->Log().Lines(), "Check needed"));
  EXPECT_EQ(Application()->ExitCode, 0);
}

TEST_F(RenovaFormTest, NoNewerVersion) {
  Publish(Description("2.0.0.0", InstallerURL(), "setup.sh"));
  auto form = Create({});
  EXPECT_FALSE(form->CheckForUpdates());
  EXPECT_EQ(Application()->ExitCode, 2);
  EXPECT_EQ(received_, (std::vector<int>{20}));
  ASSERT_EQ(backend_->MessageBoxes.size(), 1u);
  EXPECT_EQ(backend_->MessageBoxes[0].Text, "Žádná aktualizace nebyla nalezena");
  EXPECT_TRUE(Contains(form->Log().Lines(), "Info>No update found"));
  EXPECT_TRUE(Contains(form->Log().Lines(), "Info>SendMessage(" + std::to_string(caller_) + ", " +
                                                std::to_string(static_cast<int32_t>(kNotify)) + ", 2, 0)"));

  auto silent = Create({"silent", "force"});
  silent->CheckForUpdates();
  EXPECT_EQ(backend_->MessageBoxes.size(), 1u);
}

TEST_F(RenovaFormTest, DeclinedOrClosedQuestion) {
  Publish(Description("3.1", InstallerURL(), "setup.sh"));
  for (bool byCloseBox : {false, true}) {
    received_.clear();
    std::string headline, versionLine;
    backend_->OnModal = [&](TForm& dialog) {
      auto& question = dynamic_cast<TFormUpdateAvailable&>(dialog);
      headline = question.lblNewVersionAlert->Caption();
      versionLine = question.dxlliVersion->Caption();
      EXPECT_EQ(question.lblNewVersionAlert->Font().Size, static_cast<int32_t>(Application()->DefaultFont.Size * 1.2));
      EXPECT_TRUE(question.lblNewVersionAlert->Font().Bold);
      THeadlessDriver driver(dialog);
      if (byCloseBox) driver.CloseByTitleBar(); else driver.Click(*question.btnCancel);
    };
    auto form = Create({"force"});
    EXPECT_TRUE(form->CheckForUpdates());
    EXPECT_EQ(Application()->ExitCode, 1);
    EXPECT_EQ(received_, (std::vector<int>{10}));
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(headline, "Nová verze software \"Varnex\" je k dispozici");
    EXPECT_EQ(versionLine, "verze:  3.1.0.0\r\nsoubor: setup.sh");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
  }
}

TEST_F(RenovaFormTest, AcceptedInstallerIsDownloadedCheckedAndStarted) {
  const std::string digest = THWebUpdateJSON::GetFileSHA512Hash(dir_.file("www/setup.sh"));
  std::string escaped;
  for (char c : digest) escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  Publish(Description("3.0", InstallerURL("redirect/1/setup.sh"), "sub\\\\dir\\\\setup.sh",
                      ",\"mxSHA512\":\"" + escaped + "\""));
  bool visibleDuringDownload = false;
  backend_->OnModal = [&](TForm& dialog) {
    THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
  };
  auto form = Create({"force"});
  auto forward = form->HWebUpdateJSON1->OnDownloadStart;
  form->HWebUpdateJSON1->OnDownloadStart = [&](const std::string& u, const std::string& f, int64_t t, int64_t c, bool& x) {
    visibleDuringDownload = form->Visible();
    forward(u, f, t, c, x);
  };
  EXPECT_TRUE(form->CheckForUpdates()) << ::testing::PrintToString(form->Log().Lines());
  EXPECT_EQ(Application()->ExitCode, 1);
  EXPECT_EQ(received_, (std::vector<int>{10, 40, 40, 50}));
  EXPECT_TRUE(visibleDuringDownload);
  EXPECT_EQ(form->lblMainInfo->Caption(), "Stahování aktualizace \"Varnex\"");
  EXPECT_EQ(form->dxlliVersionInfo->Caption(), "stávající verze: 2.0.0.0\r\nnová verze: 3.0.0.0\r\nsoubor: sub\\dir\\setup.sh");
  const std::string installer = dir_.file("bin/temp/setup.sh");  // folder part of the name dropped
  struct stat info {};
  ASSERT_EQ(stat(installer.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(WaitForFile(dir_.file("installer-ran")));
  EXPECT_TRUE(Contains(form->Log().Lines(), "Info>Client filename = \"" + installer + "\""));
  EXPECT_FALSE(Contains(form->Log().Lines(), "Error>"));
}

// The digest as sha512sum prints it, in either case, is as good as its Base64.
TEST_F(RenovaFormTest, HexDigestIsAccepted) {
  AcceptTheUpdate();
  const std::string hex = Sha512Hex(dir_.file("www/setup.sh"));
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& digest : {hex, upper}) {
    std::filesystem::remove(dir_.file("installer-ran"));
    Publish(Description("3.0", InstallerURL(), "setup.sh", ",\"mxSHA512\":\"" + digest + "\""));
    auto form = Create({"force"});
    EXPECT_TRUE(form->CheckForUpdates()) << ::testing::PrintToString(form->Log().Lines());
    EXPECT_TRUE(WaitForFile(dir_.file("installer-ran"))) << digest;
    EXPECT_FALSE(Contains(form->Log().Lines(), "Error>"));
  }
}

// The digest is of the file as it was written, through the descriptor held: not of whatever
// its path names by the time of the check (here the download folder is moved away during the
// download and another one made under its name).
TEST_F(RenovaFormTest, TheDigestIsOfTheFileAsWritten) {
  const std::string digest = THWebUpdateJSON::GetFileSHA512Hash(dir_.file("www/setup.sh"));
  Publish(Description("3.0", InstallerURL(), "setup.sh", ",\"mxSHA512\":\"" + WithoutLineBreaks(digest) + "\""));
  AcceptTheUpdate();
  const std::string folder = dir_.file("dl");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  auto form = Create({"force", "downloaddir=" + folder});
  auto forward = form->HWebUpdateJSON1->OnDownloadStart;
  form->HWebUpdateJSON1->OnDownloadStart = [&](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                               bool& x) {
    ASSERT_EQ(rename(folder.c_str(), (folder + "-moved").c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    forward(u, f, t, c, x);
  };
  EXPECT_TRUE(form->CheckForUpdates()) << ::testing::PrintToString(form->Log().Lines());
  EXPECT_TRUE(WaitForFile(dir_.file("installer-ran")));
  EXPECT_EQ(ReadFileBytes(folder + "-moved/setup.sh"), ReadFileBytes(dir_.file("www/setup.sh")));
  EXPECT_FALSE(Contains(form->Log().Lines(), "Error>"));
}

// A ".." in the download folder means what the system makes of it: the parent of the folder
// reached so far, also when a link led there, not the text before it; the folders checked are the
// ones the system uses.
TEST_F(RenovaFormTest, DotDotInTheDownloadFolderIsTheSystemsParent) {
  Publish(Description("3.0", InstallerURL(), "setup.sh"));
  AcceptTheUpdate();
  const std::string ok = dir_.file("ok");
  std::filesystem::create_directories(ok + "/sub");
  std::filesystem::create_directories(ok + "/realdl");
  std::filesystem::create_directories(dir_.file("elsewhere/deeper"));
  std::filesystem::create_directories(dir_.file("elsewhere/realdl"));
  std::filesystem::create_directory_symlink(dir_.file("elsewhere/deeper"), ok + "/jump");
  const std::string open = dir_.file("open");
  std::filesystem::create_directories(open + "/deeper");
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  std::filesystem::create_directory_symlink(open + "/deeper", ok + "/intoopen");
  for (const bool silent : {false, true}) {
    ExpectDownloadInto(ok + "/sub/../realdl", silent, "");
    ExpectDownloadInto(ok + "/jump/../realdl", silent, "");
    ExpectDownloadInto(ok + "/intoopen/../realdl", silent,
                       "Download folder " + ok + "/intoopen/../realdl: " + open + ": writable by other users");
  }
  EXPECT_TRUE(std::filesystem::exists(ok + "/realdl/setup.sh"));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("elsewhere/realdl/setup.sh")));
  EXPECT_FALSE(std::filesystem::exists(open + "/realdl"));
}

TEST_F(RenovaFormTest, InstallerThatFailsItsChecksIsNotStarted) {
  UpdateServer plain(dir_.file("www"));
  struct Case {
    std::string extra;
    std::string installer;
    const char* error;
  } cases[] = {
      {",\"mxSHA512\":\"" + std::string(128, '0') + "\"", InstallerURL(),
       "Error>Installer not started: its SHA-512 digest does not match"},
      {",\"mxSHA512\":\"AAAA\"", InstallerURL(), "Error>Installer not downloaded: \"mxSHA512\" of the update"},
      {",\"mxSHA512\":\"" + Sha512Hex(dir_.file("www/setup.sh")) + "  setup.sh\"", InstallerURL(),
       "Error>Installer not downloaded: \"mxSHA512\" of the update"},
      {"", plain.url("setup.sh"), "Error>Installer not downloaded: its address is not https"},
      {"", InstallerURL("redirect-to?" + plain.url("setup.sh")), "Error>Redirect to an address that is not https"},
      {"", InstallerURL("empty.bin"), "Error>Empty download of"},
  };
  WriteFileBytes(dir_.file("www/empty.bin"), "");
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.file("bin/temp"));
    const std::string clientName = ExtractFileName(c.installer);
    Publish(Description("3.0", c.installer, clientName, c.extra));
    backend_->OnModal = [&](TForm& dialog) {
      THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
    };
    auto form = Create({"force"});
    EXPECT_FALSE(form->CheckForUpdates());  // a failure after the comparison
    EXPECT_EQ(Application()->ExitCode, 1);
    EXPECT_TRUE(Contains(form->Log().Lines(), c.error)) << ::testing::PrintToString(form->Log().Lines());
    // Nothing lies under the installer's name, so nothing there can be started by mistake later.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/" + clientName))) << c.error;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("installer-ran")));
}

TEST_F(RenovaFormTest, DescriptionOverPlainHttpIsRefusedBeforeTheDownload) {
  UpdateServer plain(dir_.file("www"));
  Publish(Description("3.0", InstallerURL(), "setup.sh"));
  backend_->OnModal = [&](TForm& dialog) {
    THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
  };
  const std::string descriptions[] = {
      plain.url("desc.json"),
      // https, then a plain http hop, then https again
      server_->url("redirect-to?" + plain.url("redirect-to?" + server_->url("desc.json"))),
  };
  for (const std::string& description : descriptions)
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(description + (silent ? " silent" : ""));
      backend_->MessageBoxes.clear();
      received_.clear();
      TRenovaEnvironment environment;
      environment.Params = {"url=" + description, "version=2.0", "apprechandle=" + std::to_string(caller_), "force"};
      if (silent) environment.Params.push_back("silent");
      environment.ProgramFile = dir_.file("bin/renova");
      environment.Registry = &registry_;
      environment.NotifyMessage = kNotify;
      TFormMain form(nullptr, std::move(environment));
      form.HWebUpdateJSON1->CABundle = ca_->caFile;
      int transfers = 0;
      form.HWebUpdateJSON1->OnDownloadStart = [&](const std::string&, const std::string&, int64_t, int64_t, bool&) {
        ++transfers;
      };
      EXPECT_FALSE(form.CheckForUpdates());
      EXPECT_EQ(Application()->ExitCode, 1);
      EXPECT_EQ(transfers, 0);
      EXPECT_EQ(received_, (std::vector<int>{10, 40}));
      EXPECT_TRUE(Contains(form.Log().Lines(),
                           "Error>Installer not downloaded: the update description did not come over https"));
      ASSERT_EQ(backend_->MessageBoxes.size(), silent ? 0u : 1u);
      if (!silent) {
        EXPECT_NE(backend_->MessageBoxes[0].Text.find("HTTPS"), std::string::npos);
      }
    }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
}

TEST_F(RenovaFormTest, PasswordsOfAddressesNeverReachTheLog) {
  Publish(Description("3.0", "https://user:secret@127.0.0.1:" + std::to_string(server_->port()) + "/setup.sh",
                      "setup.sh"));
  backend_->OnModal = [&](TForm& dialog) {
    THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
  };
  TRenovaEnvironment environment;
  environment.Params = {"url=https://user:secret@127.0.0.1:" + std::to_string(server_->port()) + "/desc.json",
                        "version=2.0", "force"};
  environment.ProgramFile = dir_.file("bin/renova");
  environment.Registry = &registry_;
  {
    TFormMain form(nullptr, std::move(environment));
    form.HWebUpdateJSON1->CABundle = ca_->caFile;
    EXPECT_TRUE(form.CheckForUpdates());
    EXPECT_TRUE(Contains(form.Log().Lines(), "Info>URL=https://user:***@127.0.0.1:"));
    EXPECT_TRUE(Contains(form.Log().Lines(), "Info>Starting download \"https://user:***@127.0.0.1:"));
    EXPECT_TRUE(WaitForFile(dir_.file("installer-ran")));
  }
  const std::string log = ReadFileBytes(dir_.file("bin/renova.log"));
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// A log that cannot be written is reported where someone may read it: in a box of a run that
// shows boxes, never in one of a silent run.
TEST_F(RenovaFormTest, OnlyARunThatShowsBoxesReportsALogItCannotWrite) {
  std::filesystem::create_directories(dir_.file("bin/renova.log"));  // a folder in the log's place
  std::vector<std::string> reported;
  Application()->OnException = [&](const void*, const std::exception& e) { reported.push_back(e.what()); };
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "with boxes");
    reported.clear();
    Create(silent ? Args{"silent"} : Args{});
    if (silent) {
      EXPECT_TRUE(reported.empty()) << reported.front();
    } else {
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_NE(reported[0].find(dir_.file("bin/renova.log")), std::string::npos) << reported[0];
    }
  }
  Application()->OnException = nullptr;
}

// The download's percentage heads the application only while the download runs: neither a
// finished nor a stopped download leaves it in the title of the boxes that follow.
TEST_F(RenovaFormTest, TheTitleLosesThePercentageWhenTheDownloadEnds) {
  WriteFileBytes(dir_.file("www/big-setup.sh"), "#!/bin/sh\necho ran > '" + dir_.file("installer-ran") + "'\nexit 0\n#" +
                                                    std::string(200 * 1024, 'x') + "\n");
  AcceptTheUpdate();
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "finished");
    Publish(Description("3.0", InstallerURL(stopped ? "slow/5/big-setup.sh" : "big-setup.sh"), "setup.sh"));
    Application()->SetTitle("Aktualizace aplikace");
    std::vector<std::string> titles;
    Application()->OnTitleChanged = [&](const std::string& title) { titles.push_back(title); };
    auto form = Create({"force"});
    Application()->RemoveTimer(form->TimerId());
    auto forward = form->HWebUpdateJSON1->OnDownloadProgress;
    int reports = 0;
    form->HWebUpdateJSON1->OnDownloadProgress = [&](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                                    bool& cancel) {
      if (stopped && ++reports == 3) THeadlessDriver(*form).Click(*form->btnCancel);
      forward(u, f, t, c, cancel);
    };
    EXPECT_EQ(form->CheckForUpdates(), !stopped) << ::testing::PrintToString(form->Log().Lines());
    Application()->OnTitleChanged = nullptr;
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front().rfind("Stahování ", 0), 0u) << titles.front();
    EXPECT_EQ(Application()->Title(), "Aktualizace aplikace");
  }
}

// "Storno", or a request to close the window that reaches it although it has no close box.
TEST_F(RenovaFormTest, StornoOrACloseRequestStopsTheDownload) {
  Publish(Description("3.0", InstallerURL("slow/5/big.bin"), "big.bin"));
  backend_->OnModal = [&](TForm& dialog) {
    THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
  };
  for (const bool byCloseRequest : {false, true}) {
    SCOPED_TRACE(byCloseRequest ? "close request" : "Storno");
    received_.clear();
    std::filesystem::remove_all(dir_.file("bin/temp"));
    auto form = Create({"force"});
    Application()->RemoveTimer(form->TimerId());  // this test runs the check itself
    EXPECT_FALSE(form->SystemButtons());
    auto forward = form->HWebUpdateJSON1->OnDownloadProgress;
    int reports = 0;
    form->HWebUpdateJSON1->OnDownloadProgress = [&](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                                    bool& cancel) {
      if (++reports == 5) {
        THeadlessDriver driver(*form);
        if (byCloseRequest) {
          driver.CloseByTitleBar();
          EXPECT_TRUE(form->Visible());
        } else {
          driver.Click(*form->btnCancel);
        }
        EXPECT_FALSE(form->ActionAbortDownload->Enabled());  // greyed out once pressed
      }
      forward(u, f, t, c, cancel);
    };
    EXPECT_FALSE(form->CheckForUpdates());  // a failure after the comparison
    EXPECT_EQ(Application()->ExitCode, 1);
    EXPECT_EQ(received_, (std::vector<int>{10, 40, 40, 50}));
    const std::vector<std::string>& lines = form->Log().Lines();
    size_t aborted = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find("Error>Download aborted by user") != std::string::npos) aborted = i;
    ASSERT_GT(aborted, 0u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[aborted + 1].find("DownloadEnd"), std::string::npos);
    EXPECT_NE(lines.at(aborted + 3).find("Error>Transfer of"), std::string::npos) << lines.at(aborted + 3);
    // Nothing under the installer's name, and no partial file left.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("bin/temp")));
  }
}

// A silent run ends within its time bound however slowly the installer arrives.
TEST_F(RenovaFormTest, SilentRunEndsWithinItsTimeLimit) {
  Publish(Description("3.0", InstallerURL("trickle/300/setup.sh"), "setup.sh"));
  backend_->OnModal = [&](TForm& dialog) {
    THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
  };
  setenv("VARNEX_UPDATE_SILENT_LIMIT", "2", 1);
  auto form = Create({"force", "silent"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(form->CheckForUpdates());
  unsetenv("VARNEX_UPDATE_SILENT_LIMIT");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  EXPECT_TRUE(Contains(form->Log().Lines(), "Error>Transfer not complete within"))
      << ::testing::PrintToString(form->Log().Lines());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("bin/temp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("installer-ran")));
}

// What the server sends is logged within its entry: one line of the file per entry.
TEST_F(RenovaFormTest, ServerTextsCannotAddLinesToTheLog) {
  const std::string forged = "[1.1.2026 0:00:00]Error>forged";
  std::string json = Description("3.0", InstallerURL("status/404"), "setup.sh");
  json.replace(json.find("Varnex"), 6, "Varnex\\r\\n" + forged + "\\u0085\\u001b[2J");
  Publish(json);
  backend_->OnModal = [&](TForm& dialog) {
    THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
  };
  {
    auto form = Create({"force"});
    form->CheckForUpdates();
  }
  const std::string log = ReadFileBytes(dir_.file("bin/renova.log"));
  size_t pos = 0, entries = 0;
  while (pos < log.size()) {
    const size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(pos, end - pos);
    pos = end + 2;
    EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
    if (line == kLogFrameLine) continue;
    ++entries;
    EXPECT_EQ(line.rfind("[", 0), 0u) << line;
    EXPECT_NE(line.rfind(forged, 0), 0u) << line;
  }
  EXPECT_GT(entries, 10u);
  EXPECT_NE(log.find("Info>Product Name: Varnex  " + forged), std::string::npos) << log;
  EXPECT_NE(log.find("Client filename = "), std::string::npos) << log;
}

// Nobody but the user (or root) may put a file under the installer's name.
TEST_F(RenovaFormTest, DownloadFolderThatOthersCanReachIsRefused) {
  Publish(Description("3.0", InstallerURL(), "setup.sh"));
  AcceptTheUpdate();
  const std::string elsewhere = dir_.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
  const std::string folder = dir_.file("dl");
  struct Case {
    const char* what;
    mode_t mode;         // 0: a link to `elsewhere`
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"a link to a folder open to all", 0, "writable by other users"},
      {"open to all", 0777, "writable by other users"},
      {"writable by a group others hold", 0770, "writable by other users"},
      {"readable by others", 0755, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    if (c.mode == 0) {
      std::filesystem::create_directory_symlink(elsewhere, folder);
    } else {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
      if ((c.mode & 070) != 0 && !GiveAGroupOthersHold(folder)) continue;
    }
    for (const bool silent : {false, true}) {
      ExpectDownloadInto(folder, silent, c.reason ? "Download folder " + folder + ": " + c.reason : "");
    }
    EXPECT_EQ(std::filesystem::exists(folder + "/setup.sh"), c.reason == nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(RenovaFormTest, DownloadFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a folder of another user";
  }
  Publish(Description("3.0", InstallerURL(), "setup.sh"));
  AcceptTheUpdate();
  const std::string folder = dir_.file("dl");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ExpectDownloadInto(folder, false, "Download folder " + folder + ": owned by another user");
  EXPECT_FALSE(std::filesystem::exists(folder + "/setup.sh"));
}

// The folders above the download folder count too: whoever may rename one of them may swap the
// download folder after its check. Each refusal names the folder that fails and says why.
TEST_F(RenovaFormTest, EveryFolderAboveTheDownloadFolderIsChecked) {
  Publish(Description("3.0", InstallerURL(), "setup.sh"));
  AcceptTheUpdate();
  const std::string parent = dir_.file("parent");
  const std::string elsewhere = dir_.file("elsewhere");
  std::filesystem::create_directories(elsewhere);
  const std::string folder = parent + "/dl";
  constexpr mode_t kLink = 0, kMissing = 1;
  struct Case {
    const char* what;
    mode_t mode;         // of `parent`, or kLink (to `elsewhere`) or kMissing
    const char* reason;  // the log's, after "<parent>: "; nullptr: accepted
    const char* shown;   // the message box's, after the folder's quoted name
  } cases[] = {
      {"open to all", 0777, "writable by other users", " není chráněná před jinými uživateli."},
      {"writable by a group others hold", 0770, "writable by other users", " není chráněná před jinými uživateli."},
      {"open to all and sticky", 01777, nullptr, nullptr},
      {"a link to a folder of ours", kLink, nullptr, nullptr},
      {"missing", kMissing, "No such file or directory", ": No such file or directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(parent);
    if (c.mode == kLink) {
      std::filesystem::create_directory_symlink(elsewhere, parent);
    } else if (c.mode != kMissing) {
      ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
      ASSERT_EQ(chmod(parent.c_str(), c.mode), 0);
      if (c.mode == 0770 && !GiveAGroupOthersHold(parent)) continue;
    }
    for (const bool silent : {false, true}) {
      ExpectDownloadInto(folder, silent, c.reason ? "Download folder " + folder + ": " + parent + ": " + c.reason : "");
      if (c.reason && !silent && !backend_->MessageBoxes.empty()) {
        EXPECT_EQ(backend_->MessageBoxes[0].Text, "Aktualizace nebude stažena: složka \"" + parent + "\"" + c.shown);
      }
    }
    EXPECT_EQ(std::filesystem::exists(folder + "/setup.sh"), c.reason == nullptr);
  }
  EXPECT_TRUE(std::filesystem::exists(elsewhere + "/dl/setup.sh"));  // through the link
}

// As nobody: waits until the download folder `folder` holds the staging folder of a download
// under way (its link count grows), moves it away and puts a folder of his own in its place, then
// renames his program over the installer once it has been made executable there. Ends when
// `doneFd` reaches its end.
int SwapTheDownloadFolder(const std::string& folder, const std::string& program, int doneFd) {
  const std::string planted = ExtractFileDir(folder) + "/planted.sh";
  const std::string installer = folder + "/setup.sh";
  bool swapped = false;
  for (pollfd done{doneFd, POLLIN, 0}; poll(&done, 1, 1) == 0;) {
    struct stat info {};
    if (!swapped && stat(folder.c_str(), &info) == 0 && info.st_nlink > 2) {
      if (rename(folder.c_str(), (folder + "-moved").c_str()) != 0 || mkdir(folder.c_str(), 0777) != 0 ||
          chmod(folder.c_str(), 0777) != 0)
        return 3;
      swapped = true;
    }
    if (swapped && stat(installer.c_str(), &info) == 0 && info.st_uid != getuid() && (info.st_mode & S_IXUSR)) {
      WriteFileBytes(planted, program);
      if (chmod(planted.c_str(), 0755) != 0 || rename(planted.c_str(), installer.c_str()) != 0) return 4;
    }
  }
  return 0;
}

// Another local user who may write to the folder above the download folder swaps the download
// folder during the download and his program over the installer: the path is refused before
// anything is downloaded, his program never runs as this user, and nothing of ours lands in his
// folder.
TEST_F(RenovaFormTest, AnotherUserCannotSwapTheDownloadFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another local user (nobody)";
  // An installer that takes a second to arrive: 64 KiB in pieces 20 ms apart.
  WriteFileBytes(dir_.file("www/slow-setup.sh"), "#!/bin/sh\necho ran > '" + dir_.file("installer-ran") +
                                                     "'\nexit 0\n" + std::string(64 * 1024, '#') + "\n");
  Publish(Description("3.0", InstallerURL("slow/20/slow-setup.sh"), "setup.sh"));
  AcceptTheUpdate();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  const std::string shared = dir_.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string folder = shared + "/dl";
  const std::string program = "#!/bin/sh\necho ran > '" + dir_.file("attacker-ran") + "'\n";
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t attacker = fork();
  if (attacker == 0) {
    close(done[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(SwapTheDownloadFolder(folder, program, done[0]));
  }
  close(done[0]);
  ExpectDownloadInto(folder, true, "Download folder " + folder + ": " + shared + ": writable by other users");
  close(done[1]);
  int status = 0;
  ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("attacker-ran")));
  struct stat info {};
  if (lstat(folder.c_str(), &info) == 0 && info.st_uid == 65534) {
    for (const std::string& name : FolderContents(folder)) {
      struct stat entry {};
      ASSERT_EQ(lstat((folder + "/" + name).c_str(), &entry), 0);
      EXPECT_NE(entry.st_uid, 0u) << "ours in his folder: " << name;
    }
  }
}

TEST_F(RenovaFormTest, OnlyTheFileThatWasCheckedIsStarted) {
  THWebUpdateJSON client(&registry_);
  client.CABundle = ca_->caFile;
  const std::string installer = dir_.file("setup.sh");
  const TFileDescriptor folder(OpenDownloadFolder(dir_.path()));
  int opened = -1;
  client.DownloadFileName(InstallerURL(), installer, &opened, folder.get());
  const TFileDescriptor downloaded(opened);
  // Another program put under the installer's name after the download.
  const std::string other = dir_.file("other.sh");
  WriteFileBytes(other, "#!/bin/sh\necho ran > '" + dir_.file("other-ran") + "'\n");
  ASSERT_EQ(chmod(other.c_str(), 0700), 0);
  ASSERT_EQ(rename(other.c_str(), installer.c_str()), 0);
  const std::vector<pid_t> children = ChildProcesses();
  EXPECT_NE(MessageOf([&] { StartDownloadedInstaller(0, folder.get(), installer, downloaded.get()); })
                .find("no longer the file"),
            std::string::npos);
  WaitForChildrenOtherThan(children, std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other-ran")));

  client.DownloadFileName(InstallerURL(), installer, &opened, folder.get());
  const TFileDescriptor again(opened);
  StartDownloadedInstaller(0, folder.get(), installer, again.get());
  EXPECT_TRUE(WaitForFile(dir_.file("installer-ran")));
}

// A download into `folder` killed part way: its temporary is never removed.
void LeaveAKilledDownload(const std::string& folder) {
  const pid_t child = fork();
  if (child == 0) {
    auto* part = new TTemporaryFile(folder + "/setup.sh", 0600);
    _exit(::write(part->Handle(), "half", 4) == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(std::filesystem::is_empty(TemporaryStagingFolder(folder)));
}

// The next run removes what a killed download left, and nothing that only looks like it.
TEST_F(RenovaFormTest, NextRunRemovesAKilledDownloadsLeftoverOnly) {
  const std::string folder = dir_.file("bin/temp");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string lookAlike = folder + "/setup.sh.~abcdef.part";
  WriteFileBytes(lookAlike, "a user's file");
  LeaveAKilledDownload(folder);
  const std::string staging = TemporaryStagingFolder(folder);
  auto form = Create({});
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_EQ(ReadFileBytes(lookAlike), "a user's file");
}

// The sweep looks only into a download folder its path makes trusted, as the download would: a
// name that leads elsewhere (a link planted in a folder open to all, or one of another user in a
// sticky folder, pointing at another folder of the user's) or a folder under a parent others may
// write to is left as it is, and a missing one is not made.
TEST_F(RenovaFormTest, NoSweepInADownloadFolderThatIsRefused) {
  const std::string elsewhere = dir_.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string shared = dir_.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string sticky = dir_.file("sticky");
  ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string realInShared = shared + "/real";
  ASSERT_EQ(mkdir(realInShared.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string downloadDir;
    std::string swept;  // where the killed download's leftover lies
  } cases[] = {
      {"a link in a folder open to all", shared + "/dl", elsewhere},
      {"a link of another user in a sticky folder", sticky + "/dl", elsewhere},
      {"a folder under a folder open to all", realInShared, realInShared},
  };
  ASSERT_EQ(symlink(elsewhere.c_str(), cases[0].downloadDir.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), cases[1].downloadDir.c_str()), 0);
  const bool linkOfAnotherUser = geteuid() == 0 && lchown(cases[1].downloadDir.c_str(), 65534, 65534) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c == &cases[1] && !linkOfAnotherUser) continue;  // only root makes a link another user's
    LeaveAKilledDownload(c.swept);
    auto form = Create({"downloaddir=" + c.downloadDir});
    EXPECT_FALSE(FolderContents(TemporaryStagingFolder(c.swept)).empty());
    std::filesystem::remove_all(TemporaryStagingFolder(c.swept));
  }
  auto form = Create({"downloaddir=" + dir_.file("missing")});
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing")));
}

TEST_F(RenovaFormTest, ProgressIsShownAtMostEvery150Milliseconds) {
  clock_ = 46000.0;
  auto form = Create({});
  bool cancel = false;
  struct Step {
    int ms;  // clock after the start
    int64_t total, count;
    const char* caption;  // "" when not displayed
    int position;
  } steps[] = {
      {0, 200 * 1024, 10 * 1024, "Staženo 10 kB z 200 kB", 5},
      {100, 200 * 1024, 50 * 1024, "", 5},
      {200, 200 * 1024, 100 * 1024, "Staženo 100 kB z 200 kB", 50},
      {350, 200 * 1024, 150 * 1024, "", 50},
      {351, 100, 50, "Staženo 0 kB z 0 kB", 50},
      {600, 101, 50, "Staženo 0 kB z 0 kB", 49},
      {900, -1, 4096, "Staženo 4 kB z 0 kB", 49},
  };
  for (const Step& s : steps) {
    clock_ = 46000.0 + s.ms / 86400000.0;
    form->dxliProgress->SetCaption("");
    form->HWebUpdateJSON1DownloadProgress("u", "f", s.total, s.count, cancel);
    EXPECT_EQ(form->dxliProgress->Caption(), s.caption) << s.ms;
    EXPECT_EQ(form->cxpgProgress->Position(), s.position) << s.ms;
  }
  EXPECT_EQ(Application()->Title(), "Stahování 49%");
  EXPECT_FALSE(cancel);
}

TEST_F(RenovaFormTest, ClientFileNamesThatLeaveTheFolderAreRefused) {
  for (const char* name : {"..", "dir\\..", "", "a/"}) {
    Publish(Description("3.0", InstallerURL(), name));
    backend_->OnModal = [&](TForm& dialog) {
      THeadlessDriver(dialog).Click(*dynamic_cast<TFormUpdateAvailable&>(dialog).btnOK);
    };
    auto form = Create({"force"});
    form->CheckForUpdates();
    EXPECT_TRUE(Contains(form->Log().Lines(), "Error>Neplatný název souboru")) << name;
  }
}

}  // namespace
