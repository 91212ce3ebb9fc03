// renova on a real X display (a private Xvfb) with real keyboard and mouse input sent to the X
// server: the update question, the progress window's "Storno" and the message boxes, against
// the loopback https server, reporting to a stand-in caller window in another process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/win/messages.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/temp_dir.h"
#include "tools/testsupport/x_display.h"
#include "updater/test_server.h"

namespace {

using namespace std::chrono_literals;

const char* const kQuestionTitle = "Nová verze je k dispozici";
const char* const kProgressTitle = "Stažení aktualizace";
const char* const kBoxTitle = "Aktualizace aplikace";  // the application's title

class RenovaOnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suiteDir_ = new TempDir;
    ca_ = new TestCertificateAuthority(suiteDir_->path(), "gui", {"127.0.0.1"});
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete suiteDir_;
  }

  void SetUp() override {
    std::string whyNot;
    x_ = TXDisplay::Start(whyNot);
    if (!x_) GTEST_SKIP() << "no X server for the window-system tests: " << whyNot;
    for (const char* sub : {"run", "reg", "www", "bin"}) std::filesystem::create_directories(dir_.file(sub));
    for (const char* privateDir : {"run", "reg"})
      std::filesystem::permissions(dir_.file(privateDir), std::filesystem::perms::owner_all);
    std::filesystem::copy_file(VARNEX_RENOVA, dir_.file("bin/renova"));
    std::filesystem::create_directories(VARNEX_ARTIFACTS_DIR);
    WriteFileBytes(dir_.file("www/setup.sh"), "#!/bin/sh\necho ran > '" + dir_.file("installer-ran") + "'\n#" +
                                                  std::string(400 * 1024, 'x') + "\n");
    server_ = std::make_unique<UpdateServer>(dir_.file("www"), ca_->certFile, ca_->keyFile);

    TChildProgram caller;
    caller.args = {VARNEX_CALLER_STANDIN, dir_.file("caller.txt"), "120"};
    caller.env = Environment();
    callerPid_ = SpawnChild(caller);
    ASSERT_GT(callerPid_, 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir_.file("caller.txt")); ++i)
      std::this_thread::sleep_for(10ms);
    std::istringstream first(ReadFileBytes(dir_.file("caller.txt")));
    std::string line;
    std::getline(first, line);
    ASSERT_EQ(line.rfind("hwnd=", 0), 0u) << line;
    callerHandle_ = line.substr(5);
    setenv("VARNEX_RUNTIME_DIR", dir_.file("run").c_str(), 1);
    notify_ = RegisterWindowMessage("REVEZIR_UVA_REDIZE");
  }
  void TearDown() override {
    if (pid_ > 0) WaitChild(pid_, 0ms);
    if (callerPid_ > 0) {
      ::kill(callerPid_, SIGKILL);
      ::waitpid(callerPid_, nullptr, 0);
    }
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env = CurrentEnvironment();
    std::erase_if(env, [](const std::string& e) {
      for (const char* name : {"VARNEX_UI_SCRIPT=", "VARNEX_RUNTIME_DIR=", "VARNEX_REGISTRY_DIR=",
                               "VARNEX_UPDATE_CA_BUNDLE=", "VARNEX_UPDATE_TIMEOUT="})
        if (e.rfind(name, 0) == 0) return true;
      return false;
    });
    env.push_back("VARNEX_RUNTIME_DIR=" + dir_.file("run"));
    env.push_back("VARNEX_REGISTRY_DIR=" + dir_.file("reg"));
    env.push_back("VARNEX_UPDATE_CA_BUNDLE=" + ca_->caFile);
    env.push_back("VARNEX_UPDATE_TIMEOUT=30");
    return x_->Environment(env);
  }
  // The description offers `version` of the installer at `installerPath` on the server.
  void Publish(const std::string& version, const std::string& installerPath = "setup.sh") {
    PublishAt(version, server_->url(installerPath));
  }
  // `fields`: more of the description's members, each after a comma.
  void PublishAt(const std::string& version, const std::string& installerURL, const std::string& fields = "") {
    WriteFileBytes(dir_.file("www/desc.json"),
                   "{\"copyright\":\"c\",\"mxAuthor\":\"a\"" + fields + ",\"mxDownload\":\"" + installerURL +
                       "\",\"mxClientSideName\":\"setup.sh\",\"mxEmail\":\"e\",\"mxProduct\":\"Varnex\","
                       "\"mxVersion\":\"" + version + "\",\"mxVersionDB\":\"2.3.0.0\"}");
  }
  void Launch(const std::vector<std::string>& params = {}) {
    TChildProgram renova;
    renova.args = {dir_.file("bin/renova"), "url=" + server_->url("desc.json"), "version=2.0",
                   "apprechandle=" + callerHandle_};
    renova.args.insert(renova.args.end(), params.begin(), params.end());
    renova.env = Environment();
    renova.outputFile = dir_.file("output" + std::to_string(++runs_));
    pid_ = SpawnChild(renova);
    ASSERT_GT(pid_, 0);
  }
  int WaitEnd() {
    const int code = WaitChild(pid_, 60s);
    pid_ = -1;
    return code;
  }
  std::vector<int> Received() const {
    std::vector<int> codes;
    std::istringstream in(ReadFileBytes(dir_.file("caller.txt")));
    const std::string prefix = "msg=" + std::to_string(notify_) + " wparam=";
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) codes.push_back(std::stoi(line.substr(prefix.size())));
    return codes;
  }
  std::string Log() const { return ReadFileBytes(dir_.file("bin/renova.log")); }
  std::string Output() const { return ReadFileBytes(dir_.file("output" + std::to_string(runs_))); }
  // Answers the update question with its left ("Instalovat") or right ("Neinstalovat") button.
  void Answer(bool install) {
    TXDisplay::TWindow question = x_->WaitForWindow(kQuestionTitle, 30s);
    ASSERT_NE(question, 0u) << Output();
    x_->MovePointer(0, 0);  // off the buttons, which the last click may have left it over
    std::vector<TXRect> buttons = x_->WaitForBottomButtons(question, 2, 10s);
    ASSERT_EQ(buttons.size(), 2u) << "Instalovat and Neinstalovat";
    const TXRect& button = buttons[install ? 0 : 1];
    x_->Click(button.CentreX(), button.CentreY());
  }

  enum TStop { kClickTwice, kSpace, kEsc, kClose };
  struct TStopCase {
    const char* name;
    TStop how;
  };
  // Accepts the published update, runs `whileShown` on the progress window, stops the download
  // `how` and expects renova to end within 10 s having started nothing, with the notifications
  // of a stopped download.
  void ExpectStopped(TStop how, const std::function<void(TXDisplay::TWindow)>& whileShown) {
    for (const char* leftover : {"bin/renova.log", "bin/temp/setup.sh", "installer-ran"})
      std::filesystem::remove(dir_.file(leftover));
    const size_t before = Received().size();
    Launch({"silent", "force"});
    Answer(true);
    TXDisplay::TWindow progress = x_->WaitForWindow(kProgressTitle, 30s);
    ASSERT_NE(progress, 0u) << Output();
    if (whileShown) whileShown(progress);
    switch (how) {
      case kClickTwice: {
        std::vector<TXRect> buttons = x_->WaitForBottomButtons(progress, 1, 10s);
        ASSERT_EQ(buttons.size(), 1u) << "Storno";
        x_->Click(buttons[0].CentreX(), buttons[0].CentreY());
        if (x_->HasWindow(kProgressTitle)) x_->Click(buttons[0].CentreX(), buttons[0].CentreY());
        break;
      }
      case kSpace:  // as the window appears, "Storno" has the focus
        x_->Key(progress, {"space"});
        break;
      case kEsc:
        x_->Key(progress, {"Escape"});
        break;
      case kClose:
        x_->RequestClose(progress);
        break;
    }
    const int code = WaitChild(pid_, 10s);
    pid_ = -1;
    ASSERT_EQ(code, 1) << "not stopped within 10 s\n" << Output();
    const std::string log = Log();
    EXPECT_NE(log.find("Error>Download aborted by user"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("installer-ran")));
    std::vector<int> codes = Received();
    codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(codes, (std::vector<int>{1, 4, 4, 5}));
  }

  static TempDir* suiteDir_;
  static TestCertificateAuthority* ca_;
  std::unique_ptr<TXDisplay> x_;
  TempDir dir_;
  std::unique_ptr<UpdateServer> server_;
  pid_t callerPid_ = -1, pid_ = -1;
  std::string callerHandle_;
  UINT notify_ = 0;
  int runs_ = 0;
};
TempDir* RenovaOnDisplay::suiteDir_;
TestCertificateAuthority* RenovaOnDisplay::ca_;

TEST_F(RenovaOnDisplay, TheQuestionAcceptedDownloadsAndStartsDeclinedDoesNot) {
  Publish("3.0.0.0");
  Launch({"silent"});
  Answer(true);
  EXPECT_EQ(WaitEnd(), 1) << Output();
  EXPECT_EQ(Received(), (std::vector<int>{1, 4, 4, 5}));
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir_.file("installer-ran")); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("installer-ran"))) << Log();

  std::filesystem::remove(dir_.file("installer-ran"));
  std::filesystem::remove(dir_.file("bin/temp/setup.sh"));
  Launch({"silent", "force"});
  Answer(false);
  EXPECT_EQ(WaitEnd(), 1) << Output();
  EXPECT_EQ(Received(), (std::vector<int>{1, 4, 4, 5, 1}));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("bin/temp/setup.sh")));
}

// "Storno" stops the download however the user gives it, a second press during the stop
// included: nothing is started and the log says why.
TEST_F(RenovaOnDisplay, StornoStopsTheDownloadByClickSpaceEscAndCloseRequest) {
  const TStopCase cases[] = {{"click twice", kClickTwice}, {"Space", kSpace}, {"Esc", kEsc}, {"close request", kClose}};
  Publish("3.0.0.0", "slow/20/setup.sh");  // 400 pieces of 1 KiB, 20 ms apart
  for (const TStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStopped(c.how, nullptr);
  }
}

// A server that falls silent in the middle: "Storno", Esc and a close request stop the download
// at once, long before the idle time-out (30 s here, as long as the server stays silent) would
// end it, and the window, answering its events during the stall, keeps the size it appeared
// with.
TEST_F(RenovaOnDisplay, StornoEscAndCloseRequestStopAStalledDownload) {
  const TStopCase cases[] = {{"click", kClickTwice}, {"Esc", kEsc}, {"close request", kClose}};
  Publish("3.0.0.0", "stallafter/102400/setup.sh");
  bool sizeChecked = false;
  for (const TStopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStopped(c.how, [&](TXDisplay::TWindow progress) {
      if (sizeChecked) return;
      sizeChecked = true;
      // A layout settled only once the window answers its events would show as a change of
      // size within the next two seconds.
      const TXRect shown = x_->Geometry(progress);
      TXRect later = shown;
      for (int i = 0; i < 100 && later.Width == shown.Width && later.Height == shown.Height; ++i) {
        std::this_thread::sleep_for(20ms);
        later = x_->Geometry(progress);
      }
      EXPECT_EQ(later.Width, shown.Width) << "the window changed its size after it was shown";
      EXPECT_EQ(later.Height, shown.Height) << "the window changed its size after it was shown";
    });
  }
}

// "Instalovat" has the focus as the question appears and is marked from then on: drawn as when
// Tab and Shift+Tab bring the focus back to it, not as when "Neinstalovat" has it.
TEST_F(RenovaOnDisplay, TheFocusedButtonIsMarkedAsTheQuestionAppears) {
  Publish("3.0.0.0");
  Launch({"silent", "force"});
  TXDisplay::TWindow question = x_->WaitForWindow(kQuestionTitle, 30s);
  ASSERT_NE(question, 0u) << Output();
  x_->MovePointer(0, 0);  // no button hovered
  const std::vector<TXRect> buttons = x_->WaitForBottomButtons(question, 2, 10s);
  ASSERT_EQ(buttons.size(), 2u) << "Instalovat and Neinstalovat";
  const std::string atOpen = x_->SettledPixels(buttons[0]);
  x_->Key(question, {"Tab"});
  const std::string away = x_->SettledPixels(buttons[0]);
  x_->Key(question, {"shift+Tab"});
  const std::string back = x_->SettledPixels(buttons[0]);
  EXPECT_TRUE(atOpen != away) << "Instalovat looks the same with and without the focus";
  EXPECT_TRUE(atOpen == back) << "Instalovat, focused as the question appears, is not marked until Tab brings the focus";
  x_->Key(question, {"Tab", "space"});  // "Neinstalovat"
  EXPECT_EQ(WaitEnd(), 1) << Output();
  EXPECT_EQ(Received(), (std::vector<int>{1}));
}

// A download refused before it begins (an installer offered over plain http, a download folder
// others may write to, a digest that is none) shows its box alone, with no progress window behind it showing a download
// that never begins.
TEST_F(RenovaOnDisplay, ARefusedDownloadShowsItsBoxWithoutTheProgressWindow) {
  UpdateServer plain(dir_.file("www"));
  const std::string openFolder = dir_.file("open-to-all");
  std::filesystem::create_directory(openFolder);
  std::filesystem::permissions(openFolder, std::filesystem::perms::all);
  struct Case {
    const char* what;
    std::string installerURL;
    std::vector<std::string> params;
    std::string logged;
    std::string fields;
  } cases[] = {
      {"plain http", plain.url("setup.sh"), {"force"}, "Error>Installer not downloaded: its address is not https", ""},
      {"open folder", server_->url("setup.sh"), {"force", "downloaddir=" + openFolder},
       "Error>Download folder " + openFolder + ": writable by other users", ""},
      {"no digest", server_->url("setup.sh"), {"force"}, "of the update description is no SHA-512 digest",
       ",\"mxSHA512\":\"not a digest\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Received().size();
    PublishAt("3.0.0.0", c.installerURL, c.fields);
    Launch(c.params);
    Answer(true);
    TXDisplay::TWindow box = x_->WaitForWindow(kBoxTitle, 30s);
    ASSERT_NE(box, 0u) << Output();
    EXPECT_TRUE(x_->Screenshot(box, std::string(VARNEX_ARTIFACTS_DIR) + "/renova_refused_download_" +
                                        std::to_string(runs_) + ".png"));
    EXPECT_FALSE(x_->HasWindow(kProgressTitle)) << "the progress window stands behind the refusal";
    x_->Key(box, {"Return"});
    EXPECT_EQ(WaitEnd(), 1) << Output();
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    const std::vector<int> received = Received();
    EXPECT_EQ(std::vector<int>(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()),
              (std::vector<int>{1}));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("installer-ran")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(openFolder));
}

// A message box waits for its answer: the "no update" box, and the box of a log that cannot be
// written, which is shown while the program ends; a silent run shows neither.
TEST_F(RenovaOnDisplay, MessageBoxesStayUntilEnterIsPressed) {
  Publish("2.0.0.0");
  Launch({});
  TXDisplay::TWindow box = x_->WaitForWindow(kBoxTitle, 30s);
  ASSERT_NE(box, 0u) << Output();
  EXPECT_TRUE(x_->Screenshot(box, std::string(VARNEX_ARTIFACTS_DIR) + "/renova_no_update.png"));
  x_->Key(box, {"Return"});
  EXPECT_EQ(WaitEnd(), 2) << Output();
  EXPECT_EQ(Received(), (std::vector<int>{2}));

  // A folder where the log goes: the log cannot be written when the program ends.
  std::filesystem::remove(dir_.file("bin/renova.log"));
  std::filesystem::create_directory(dir_.file("bin/renova.log"));
  Launch({"silent", "force"});
  EXPECT_EQ(WaitEnd(), 2) << Output();
  EXPECT_NE(Output().find(dir_.file("bin/renova.log")), std::string::npos) << Output();
  EXPECT_FALSE(x_->HasWindow(kBoxTitle));

  Launch({"force"});
  box = x_->WaitForWindow(kBoxTitle, 30s);  // no update
  ASSERT_NE(box, 0u) << Output();
  x_->Key(box, {"Return"});
  // The log's box follows at once: a window of the same title, another one.
  const TXDisplay::TWindow noUpdateBox = box;
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       (box == noUpdateBox || box == 0) && std::chrono::steady_clock::now() < until;)
    box = x_->WaitForWindow(kBoxTitle, 100ms);
  ASSERT_NE(box, noUpdateBox) << Output();
  ASSERT_NE(box, 0u) << Output();
  siginfo_t info{};
  EXPECT_TRUE(::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
      << "renova ended with its box open";
  x_->Key(box, {"Return"});
  EXPECT_EQ(WaitEnd(), 2) << Output();
}

}  // namespace
