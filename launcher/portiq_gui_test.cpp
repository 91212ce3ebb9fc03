// portiq on a real X display (a private Xvfb) with real keyboard and mouse input sent to the X
// server, against the project's private Firebird server: what a user at the screen meets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "launcher/portiq_fixture.h"
#include "tools/testsupport/silent_listener.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/x_display.h"

namespace {

using namespace std::chrono_literals;

const char* const kLoginTitle = "Přihlášení k aplikaci";
const char* const kBoxTitle = "Varnex";  // the application's title captions its message boxes

// Whether the child still runs; an ended one is left to be reaped by WaitChild.
bool Running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

class PortiqOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = ServerSettingsFromEnvironment();
    if (!server) GTEST_SKIP() << "no private Firebird server (tools/firebird/fbserver.sh)";
    std::string whyNot;
    x_ = TXDisplay::Start(whyNot);
    if (!x_) GTEST_SKIP() << "no X server for the window-system tests: " << whyNot;
    ws_ = std::make_unique<TPortiqWorkstation>(*server, VARNEX_PORTIQ, VARNEX_STANDIN);
    ws_->ShowOn(x_->Name());
    user_ = ws_->CreateUser("PQX", "Heslo1");
    ws_->Exec("grant RO to " + user_);
    std::filesystem::create_directories(VARNEX_ARTIFACTS_DIR);
  }
  void TearDown() override {
    if (pid_ > 0) WaitChild(pid_, 0ms);
  }

  // Starts portiq and waits for its login window.
  TXDisplay::TWindow Launch() {
    errors_ = ws_->Dir().file("errors" + std::to_string(++starts_));
    pid_ = ws_->Start("", errors_);
    TXDisplay::TWindow login = x_->WaitForWindow(kLoginTitle, 30s);
    EXPECT_NE(login, 0u) << ReadFileBytes(errors_);
    return login;
  }
  // Fills in the dialog as a user does: the user-name edit has the focus at the start.
  void FillIn(TXDisplay::TWindow login, const std::string& password) {
    x_->Type(login, user_);
    x_->Key(login, {"Tab"});
    x_->Type(login, password);
  }
  int WaitEnd() {
    const int code = WaitChild(pid_, 60s);
    pid_ = -1;
    return code;
  }
  std::string Artifact(const std::string& name) const { return std::string(VARNEX_ARTIFACTS_DIR) + "/" + name; }

  std::unique_ptr<TXDisplay> x_;
  std::unique_ptr<TPortiqWorkstation> ws_;
  std::string user_, errors_;
  pid_t pid_ = -1;
  int starts_ = 0;
};

// OK and Enter log in; Esc and "Storno" start the main application without a login.
TEST_F(PortiqOnDisplay, OkEnterEscAndStornoEndTheDialog) {
  struct Case {
    const char* name;
    const char* key;  // null: a click on the button of the row
    size_t button;
    const char* firstArgument;
  } cases[] = {
      {"OK clicked", nullptr, 0, "login=true"},
      {"Enter", "Return", 0, "login=true"},
      {"Esc", "Escape", 0, "login=false"},
      {"Storno clicked", nullptr, 1, "login=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ws_->ForgetStart();
    TXDisplay::TWindow login = Launch();
    ASSERT_NE(login, 0u);
    FillIn(login, "Heslo1");
    if (c.key) {
      x_->Key(login, {c.key});
    } else {
      std::vector<TXRect> buttons = x_->WaitForBottomButtons(login, 2, 10s);
      ASSERT_EQ(buttons.size(), 2u) << "OK and Storno";
      x_->Click(buttons[c.button].CentreX(), buttons[c.button].CentreY());
    }
    EXPECT_EQ(WaitEnd(), 0) << ReadFileBytes(errors_);
    ASSERT_TRUE(ws_->StartedWithin(5000)) << ReadFileBytes(errors_);
    EXPECT_EQ(ws_->StartedWith().at(0), c.firstArgument);
  }
}

// The error of a failed login stays on the screen until the user answers it; only then does
// portiq end, and it starts nothing.
TEST_F(PortiqOnDisplay, AFailedLoginShowsItsMessageUntilEnterIsPressed) {
  struct Case {
    const char* name;
    bool serverDown;
  } cases[] = {{"wrong password", false}, {"server down", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Port 1 on loopback: nothing listens there.
    ws_->WriteSettings(1, c.serverDown ? "127.0.0.1/1" : "");
    TXDisplay::TWindow login = Launch();
    ASSERT_NE(login, 0u);
    FillIn(login, c.serverDown ? "Heslo1" : "Spatne1");
    x_->Key(login, {"Return"});
    TXDisplay::TWindow box = x_->WaitForWindow(kBoxTitle, 60s);
    ASSERT_NE(box, 0u) << "no message box; portiq " << (Running(pid_) ? "still runs" : "has ended") << "\n"
                       << ReadFileBytes(errors_);
    EXPECT_TRUE(x_->Screenshot(box, Artifact(std::string("portiq_failed_login_") + (c.serverDown ? "down" : "password") + ".png")));
    EXPECT_TRUE(Running(pid_)) << "portiq ended with its message box open";
    EXPECT_TRUE(x_->HasWindow(kBoxTitle));
    x_->Key(box, {"Return"});
    EXPECT_EQ(WaitEnd(), 0) << ReadFileBytes(errors_);
    EXPECT_FALSE(x_->HasWindow(kBoxTitle));
    EXPECT_FALSE(ws_->Started());
  }
}

// A desktop's logout (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP) end
// portiq promptly by that signal also with an error box open: while the client library is loaded
// (a refused login) and after it was unloaded (the main application cannot be started). Nothing
// is started, and the next start is not refused as a second copy.
TEST_F(PortiqOnDisplay, SignalsEndPortiqWithItsErrorBoxOpen) {
  struct Case {
    const char* name;
    bool mainApplicationMissing;
    int signal;
  } cases[] = {
      {"refused login, SIGTERM", false, SIGTERM},
      {"refused login, SIGINT", false, SIGINT},
      {"after the unload, SIGTERM", true, SIGTERM},
      {"after the unload, SIGINT", true, SIGINT},
      {"after the unload, SIGHUP", true, SIGHUP},
  };
  const std::string mainApplication = ws_->ProgramDir() + "/varnex.exe";
  const std::string kept = ws_->Dir().file("varnex.exe.kept");
  std::filesystem::rename(mainApplication, kept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.mainApplicationMissing) std::filesystem::rename(kept, mainApplication);
    TXDisplay::TWindow login = Launch();
    ASSERT_NE(login, 0u);
    FillIn(login, c.mainApplicationMissing ? "Heslo1" : "Spatne1");
    x_->Key(login, {"Return"});
    ASSERT_NE(x_->WaitForWindow(kBoxTitle, 60s), 0u) << ReadFileBytes(errors_);
    ::kill(pid_, c.signal);
    EXPECT_EQ(WaitChildEnding(pid_, 10s), std::string("signal ") + sigabbrev_np(c.signal)) << ReadFileBytes(errors_);
    pid_ = -1;
    ASSERT_TRUE(x_->WaitWindowGone(kBoxTitle, 10s));
    EXPECT_FALSE(ws_->Started());
    if (!c.mainApplicationMissing) std::filesystem::rename(mainApplication, kept);
  }
  std::filesystem::rename(kept, mainApplication);
  TXDisplay::TWindow login = Launch();
  ASSERT_NE(login, 0u) << "the next start ended as a second copy";
  x_->Key(login, {"Escape"});
  EXPECT_EQ(WaitEnd(), 0);
}

// SIGTERM while portiq waits for a server that took the connection and never answers (its first
// attach, while the client library installs its handlers and the toolkit's threads run): portiq
// ends by the signal, at the latest when the connect time-out ends the attach.
TEST_F(PortiqOnDisplay, SigtermDuringASlowFirstAttachEndsPortiqByIt) {
  const TSilentListener listener(true);
  ws_->WriteSettings(1, "127.0.0.1/" + listener.Port());
  setenv("VARNEX_FB_CONNECT_TIMEOUT", "2", 1);
  TXDisplay::TWindow login = Launch();
  unsetenv("VARNEX_FB_CONNECT_TIMEOUT");
  ASSERT_NE(login, 0u);
  FillIn(login, "Heslo1");
  x_->Key(login, {"Return"});
  int peer = -1;  // taken as soon as portiq's client has connected: it is inside the attach
  for (int i = 0; i < 5000 && peer < 0 && Running(pid_); ++i) {
    peer = accept(listener.Fd(), nullptr, nullptr);
    if (peer < 0) std::this_thread::sleep_for(2ms);
  }
  ASSERT_GE(peer, 0) << "portiq never connected\n" << ReadFileBytes(errors_);
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(WaitChildEnding(pid_, 10s), "signal TERM") << ReadFileBytes(errors_);
  pid_ = -1;
  close(peer);
  EXPECT_FALSE(ws_->Started());
}

// While the login runs the dialog's controls are disabled: Esc, clicks on "Storno" and a second
// Enter arrive at the window and do nothing.
TEST_F(PortiqOnDisplay, InputDuringTheLoginDoesNotAct) {
  // Noise, which compresses badly: bringing these files takes a while.
  std::mt19937 random(25);
  for (int i = 0; i < 6; ++i) {
    std::string noise(2 << 20, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    ws_->StoreFile("<app>\\bin\\big" + std::to_string(i) + ".dll", noise, {TFileUpdateFlag::fufFlexCompress});
  }
  TXDisplay::TWindow login = Launch();
  ASSERT_NE(login, 0u);
  std::vector<TXRect> buttons = x_->WaitForBottomButtons(login, 2, 10s);
  ASSERT_EQ(buttons.size(), 2u);
  FillIn(login, "Heslo1");
  x_->Key(login, {"Return"});
  int pokes = 0;
  while (Running(pid_) && x_->HasWindow(kLoginTitle)) {
    try {
      x_->Key(login, {"Escape", "Return"});
      x_->Click(buttons[1].CentreX(), buttons[1].CentreY());
      ++pokes;
    } catch (const std::exception&) {
      break;  // the window went away between the look-up and the input
    }
  }
  EXPECT_GT(pokes, 0) << "the login ended before any input reached it";
  EXPECT_EQ(WaitEnd(), 0) << ReadFileBytes(errors_);
  ASSERT_TRUE(ws_->StartedWithin(5000));
  EXPECT_EQ(ws_->StartedWith().at(0), "login=true");
  EXPECT_EQ(ReadFileBytes(ws_->Dir().file("P/bin/big5.dll")).size(), 2u << 20);
}

// A window manager's close request during a running login: the login stops once its running step
// can (the files not yet brought are passed over), nothing is started and portiq ends; every file
// is old or new.
TEST_F(PortiqOnDisplay, ACloseRequestDuringTheLoginStartsNothing) {
  std::mt19937 random(33);
  std::vector<std::string> contents;
  for (int i = 0; i < 3; ++i) {
    std::string noise(1 << 20, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    contents.push_back(noise);
    ws_->StoreFile("<app>\\bin\\big" + std::to_string(i) + ".dll", noise, {TFileUpdateFlag::fufFlexCompress});
  }
  TXDisplay::TWindow login = Launch();
  ASSERT_NE(login, 0u);
  FillIn(login, "Heslo1");
  x_->Key(login, {"Return"});
  x_->RequestClose(login);
  EXPECT_EQ(WaitEnd(), 0) << ReadFileBytes(errors_);
  EXPECT_FALSE(ws_->StartedWithin(300)) << "the main application was started";
  EXPECT_EQ(ReadFileBytes(errors_).find("Varnex:"), std::string::npos) << ReadFileBytes(errors_);
  for (int i = 0; i < 3; ++i) {
    const std::string file = ws_->ProgramDir() + "/big" + std::to_string(i) + ".dll";
    if (std::filesystem::exists(file)) {
      EXPECT_TRUE(ReadFileBytes(file) == contents[i]) << file << " is half-written";
    }
  }
}

// The focused push button is marked from the moment its window is shown: with a remembered login
// OK has the focus as the dialog opens, and it is drawn then as when Tab and Shift+Tab bring the
// focus back to it, not as when "Storno" has it. Enter then logs in.
TEST_F(PortiqOnDisplay, TheFocusedButtonIsMarkedAsTheWindowOpens) {
  ws_->RememberLogin(user_, "Heslo1");
  TXDisplay::TWindow login = Launch();
  ASSERT_NE(login, 0u);
  x_->MovePointer(0, 0);  // no button hovered
  const std::vector<TXRect> buttons = x_->WaitForBottomButtons(login, 2, 10s);
  ASSERT_EQ(buttons.size(), 2u);
  const std::string atOpen = x_->SettledPixels(buttons[0]);
  EXPECT_TRUE(x_->Screenshot(login, Artifact("portiq_focus_ok_at_open.png")));
  x_->Key(login, {"Tab"});
  const std::string away = x_->SettledPixels(buttons[0]);
  EXPECT_TRUE(x_->Screenshot(login, Artifact("portiq_focus_storno.png")));
  x_->Key(login, {"shift+Tab"});
  const std::string back = x_->SettledPixels(buttons[0]);
  EXPECT_TRUE(atOpen != away) << "OK looks the same with and without the focus";
  EXPECT_TRUE(atOpen == back) << "OK, focused as the dialog opens, is not marked until Tab brings the focus";
  x_->Key(login, {"Return"});
  EXPECT_EQ(WaitEnd(), 0) << ReadFileBytes(errors_);
  ASSERT_TRUE(ws_->StartedWithin(5000)) << ReadFileBytes(errors_);
  EXPECT_EQ(ws_->StartedWith().at(0), "login=true");
}

}  // namespace
