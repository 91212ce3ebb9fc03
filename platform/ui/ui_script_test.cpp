#include "platform/ui/ui_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/headless_backend.h"
#include "tools/testsupport/temp_dir.h"

namespace {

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
