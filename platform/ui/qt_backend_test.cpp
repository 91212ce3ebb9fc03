/*
 * Drives the Qt back-end through a small dialog on Qt's offscreen platform. The dialog holds a
 * layout with a captioned item around a masked, upper-casing name edit, plus a check box and a
 * button bound to an action that is enabled only while the name is non-empty. Synthetic key events
 * and clicks check that input reaches the model, and SyncNow checks that model changes reach the
 * widgets. Closing the window checks the close query, and a timed application loop checks that it
 * runs inside Qt's. One global environment owns the QApplication, so each fixture's back-end is
 * built after it exists.
 */
#include "platform/ui/qt_backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/ui/actions.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/layout.h"
#include "platform/ui/screen.h"

namespace {

// One QApplication for the whole program, on the offscreen platform, deleted when the tests end.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The 0 keeps a platform the user already chose; it has to be set before the QApplication is
    // constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QApplication>(argc, argv);
  }
  // Deletes the QApplication once all tests are done, before static objects are destroyed.
  void TearDown() override { app.reset(); }
  static inline std::unique_ptr<QApplication> app;

 private:
  // QApplication keeps referring to argc and argv, so they are members that live as long as the
  // object, not locals of SetUp.
  int argc = 1;
  char name[32] = "platform_forms_qt_test";
  char* argv[2] = {name, nullptr};
};
// Registering during static initialisation makes the test framework run SetUp before any test.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QApplication& App() { return *QtEnvironment::app; }

// Members are initialised in declaration order, so the QApplication exists before the back-end,
// and the form exists before the components it owns.
struct QtDialog {
  QApplication& app = App();
  TQtBackend backend;
  TForm form{nullptr};
  TActionList* actions = new TActionList(&form);
  TAction* ok = new TAction(&form, actions);
  TLayoutControl* layout = new TLayoutControl(&form);
  TLayoutItem* item = new TLayoutItem(&form);
  TMaskEdit* name = new TMaskEdit(&form);
  TCheckBox* box = new TCheckBox(&form);
  TButton* button = new TButton(&form);
  int executed = 0;

  // The form is shown and synced at once, so the widgets already exist when a test looks for them.
  QtDialog() {
    form.SetCaption("Zkouška");
    form.SetAutoSize(true);
    layout->SetParent(&form);
    item->SetParent(layout);
    item->SetCaption("Jméno:");
    name->SetParent(item);
    name->SetMask(TEditMaskKind::emkRegExpr, "[a-zA-Z]{0,4}");
    name->SetCharCase(TEditCharCase::ecUpperCase);
    box->SetParent(layout);
    box->SetCaption("Zapamatovat");
    button->SetParent(layout);
    ok->SetCaption("&OK");
    ok->OnExecute = [this](TAction*) { ++executed; };
    actions->OnUpdate = [this](TAction* action, bool&) { action->SetEnabled(!name->Text().empty()); };
    button->SetAction(ok);
    form.Show();
    backend.SyncNow(form);
  }
  // Returns the first W under any visible top-level window, so a hidden window's widgets are
  // skipped; null when there is none.
  template <typename W>
  W* Find() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible())
        if (auto* found = w->findChild<W*>()) return found;
    return nullptr;
  }
  // Sends press and release synchronously, then runs posted events so queued work is done before
  // the test checks anything; key 0 with text models typing a character.
  void Key(QWidget* target, int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
  }
};

TEST(QtBackend, InputReachesTheModelAndTheWindowFollowsIt) {
  QtDialog d;
  auto* line = d.Find<QLineEdit>();
  auto* push = d.Find<QPushButton>();
  auto* check = d.Find<QCheckBox>();
  ASSERT_TRUE(line && push && check);
  EXPECT_EQ(push->text(), "&OK");
  EXPECT_FALSE(push->isEnabled()) << "the action is disabled while the name is empty";

  // Traced: "a" becomes "A", "A1" fails the letters-only mask and is dropped, and "b" then gives
  // "AB".
  for (const char* typed : {"a", "1", "b"}) d.Key(line, 0, typed);
  EXPECT_EQ(d.name->Text(), "AB") << "the mask drops the digit, the case rule raises the letters";
  EXPECT_EQ(line->text(), "AB");
  // The button's enabled state follows the action's update only once the window is brought up to
  // date.
  d.backend.SyncNow(d.form);
  EXPECT_TRUE(push->isEnabled());

  // Tab from the edit moves the model's focus to the check box; Shift+Backtab moves it back.
  d.Key(line, Qt::Key_Tab);
  EXPECT_EQ(d.form.ActiveControl(), d.box);
  d.Key(check, Qt::Key_Backtab, {}, Qt::ShiftModifier);
  EXPECT_EQ(d.form.ActiveControl(), d.name);

  push->click();
  EXPECT_EQ(d.executed, 1);
  check->click();
  EXPECT_TRUE(d.box->Checked());

  d.name->SetText("XY");  // the program's change reaches the window
  d.box->SetEnabled(false);
  d.backend.SyncNow(d.form);
  EXPECT_EQ(line->text(), "XY");
  EXPECT_FALSE(check->isEnabled());
}

TEST(QtBackend, TheCloseBoxAsksTheModelAndScreenshotsAreWritten) {
  QtDialog d;
  // The directory is created first, so writing the PNG can succeed.
  std::string png = std::string(VARNEX_ARTIFACTS_DIR) + "/qt_backend_dialog.png";
  QDir().mkpath(VARNEX_ARTIFACTS_DIR);
  EXPECT_TRUE(d.backend.SaveScreenshot(d.form, png));
  QImage image(QString::fromStdString(png));
  EXPECT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 50);

  bool allow = false;
  // The first close is refused by the model and leaves the window up; the second, allowed, hides
  // the form, after which a screenshot fails.
  d.form.OnCloseQuery = [&](TForm*, bool& canClose) { canClose = allow; };
  QWidget* window = d.Find<QLineEdit>()->window();
  window->close();
  EXPECT_TRUE(d.form.Shown());
  EXPECT_TRUE(window->isVisible());
  allow = true;
  window->close();
  EXPECT_FALSE(d.form.Shown());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(d.backend.SaveScreenshot(d.form, png));
}

TEST(QtBackend, ApplicationLoopRunsInsideQt) {
  QApplication& app = App();
  TQtBackend backend;
  (void)app;
  int ticks = 0;
  // The timer fires every 5 ms, and the third tick ends the loop; it is removed afterwards because
  // its lambda refers to the local ticks.
  int timer = Application()->AddTimer(5, [&] {
    if (++ticks == 3) Application()->Terminate();
  });
  EXPECT_EQ(RunApplicationInQt(), Application()->ExitCode);
  Application()->RemoveTimer(timer);
  EXPECT_EQ(ticks, 3);
  // Positive once a back-end is installed, which reads the value from the screen.
  EXPECT_GT(Screen().PixelsPerInch(), 0);
}

}  // namespace
