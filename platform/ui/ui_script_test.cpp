#include "platform/ui/ui_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/headless_backend.h"
#include "tools/testsupport/error_message.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// What LoadUiScript says of `file` ("loaded" when it takes the file), on a thread of its own: a
// load that blocks or reads without end fails the case instead of hanging the run.
std::string LoadMessageWithin(const std::string& file, std::chrono::seconds limit) {
  auto said = std::make_shared<std::promise<std::string>>();
  std::future<std::string> message = said->get_future();
  std::thread([file, said] {
    std::string text = "loaded";
    try {
      LoadUiScript(file);
    } catch (const Exception& error) {
      text = error.Message();
    }
    said->set_value(text);
  }).detach();
  if (message.wait_for(limit) != std::future_status::ready) return "the load did not end within its limit";
  return message.get();
}

TEST(UiScript, ParsingRejectsUnknownStepsWithTheirLine) {
  auto steps = ParseUiScript("# comment\n\ntype Heslo 1\r\nkey Enter\nsleep 5\n");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].Command, "type");
  EXPECT_EQ(steps[0].Argument, "Heslo 1");
  try {
    ParseUiScript("key Tab\npress Enter\n");
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find("line 2"), std::string::npos) << error.Message();
  }
  EXPECT_THROW(ParseUiScript("sleep soon"), EConvertError);
  EXPECT_THROW(LoadUiScript("/nonexistent/script"), Exception);
}

// The script may hold a password and steers the dialog: it is read only when it is a regular
// file of this user's, closed to everyone else (mode 0600), and within its bound. What is not
// (a named pipe, a device that never ends, a file others may read or write) is refused at once
// with an error naming it.
TEST(UiScript, ScriptFileMustBePrivateRegularAndBounded) {
  TempDir dir;
  const std::string script = dir.file("script");
  WriteFileBytes(script, "key Enter\n");
  ASSERT_EQ(chmod(script.c_str(), 0600), 0);
  EXPECT_EQ(LoadUiScript(script).size(), 1u);
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const std::string big = dir.file("big");
  WriteFileBytes(big, std::string(kMaxUiScriptBytes + 1, '#'));
  ASSERT_EQ(chmod(big.c_str(), 0600), 0);
  struct Case {
    std::string file;
    mode_t mode;  // 0: as it is
    std::string error;
  } cases[] = {
      {dir.file("pipe"), 0, "UI script " + dir.file("pipe") + ": not a regular file"},
      {"/dev/zero", 0, "UI script /dev/zero: not a regular file"},  // refused before a byte is read
      {big, 0, "UI script " + big + ": larger than " + std::to_string(kMaxUiScriptBytes) + " bytes"},
      {script, 0640, "UI script " + script + ": open to other users"},
      {script, 0602, "UI script " + script + ": open to other users"},
      {dir.file("missing"), 0, "UI script " + dir.file("missing") + ": " + SysErrorMessage(ENOENT)},
  };
  // The group's bits count when the group holds another user: nogroup, nobody's (only root may
  // give the file a group he is not in).
  const bool foreignGroup = geteuid() == 0 && chown(script.c_str(), static_cast<uid_t>(-1), 65534) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.mode));
    if ((c.mode & 070) != 0 && !foreignGroup) continue;
    if (c.mode != 0) {
      ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    }
    EXPECT_EQ(LoadMessageWithin(c.file, std::chrono::seconds(10)), c.error);
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a file of another user";
  }
  ASSERT_EQ(chmod(script.c_str(), 0600), 0);
  ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0);
  EXPECT_EQ(MessageOf([&] { LoadUiScript(script); }), "UI script " + script + ": owned by another user");
}

TEST(UiScript, PlaysInputIntoTheFormAndWaitsForActivation) {
  TScopedHeadlessBackend backend;
  TempDir dir;
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  auto* button = new TButton(&form);
  button->SetName("btnOK");
  button->SetParent(&form);
  int clicks = 0;
  button->OnClick = [&](TComponent*) { ++clicks; };
  form.Show();
  std::string signal = dir.file("ready");
  TUiScriptPlayer player(form, ParseUiScript("type ab\nkey Backspace\ntouch " + signal +
                                             "\nwait-activated\nkey Tab\nkey Space\nclick btnOK\nsleep 7\nclose\n"));
  EXPECT_EQ(player.Play(), 20);
  EXPECT_EQ(edit->Text(), "a");
  EXPECT_TRUE(std::filesystem::exists(signal));
  EXPECT_EQ(player.Play(), 20) << "still waiting";
  Application()->BringToFront();
  EXPECT_EQ(player.Play(), 7);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(form.Shown());
  EXPECT_EQ(player.Play(), -1);
  EXPECT_FALSE(form.Shown());
  EXPECT_TRUE(player.Done());

  TUiScriptPlayer missing(form, ParseUiScript("click nothing"));
  EXPECT_THROW(missing.Play(), Exception);
}

}  // namespace
