/*
 * Builds the login form on Qt's offscreen platform over an in-memory registry holding a default
 * user record and a database binding that never connects, then saves a screenshot to the artifacts
 * folder. From that image and the live widgets it checks the title, the user name, the hidden
 * password, the button texts and the layout. The layout check requires each control to lie wholly
 * inside the window, overlap none of the controls checked before it and show more than two colours
 * in its own pixels.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "clientfiles/file_update_base.h"
#include "common/high_dpi.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "launcher/form_main.h"
#include "launcher/login_database.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/ui/qt_backend.h"
#include "platform/win/registry_env.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// A file store whose transaction and save methods do nothing and which reports no transaction, so
// that ClosedDatabase has a store to return.
class IdleStore : public THVDBFileUpdateBase {
 public:
  void PrepareTransaction() override {}
  void CheckDatabase() override {}
  void CommitTransaction() override {}
  void DoSaveFileToDB(const std::string&, const std::string&, TFileUpdateFlags, THOSPlatforms) override {}
  bool HasTransaction() override { return false; }
};

// Reports itself never connected and returns empty results, so the form can be built and shown
// without a server.
class ClosedDatabase : public ILoginDatabase {
 public:
  TIBCConnection& Connection() override { return connection; }
  void SetDBName(const std::string&) override {}
  void Open() override {}
  void Close() override {}
  bool Connected() override { return false; }
  std::string GetCurrentRole() override { return {}; }
  std::vector<std::string> QueryValues(const std::string&) override { return {}; }
  bool InTransaction() override { return false; }
  void Commit() override {}
  void UnloadClientLibrary() override {}
  THVDBFileUpdateBase& FileStore() override { return store; }
  TIBCConnection connection;
  IdleStore store;
};

// The login form on the offscreen platform: built, shown, rendered to a PNG for the build's
// artifacts.
TEST(LoginFormQt, RendersAsAnOrdinaryLoginDialog) {
  // The last argument 0 keeps a platform already set in the environment; this must run before
  // QApplication is constructed, because Qt picks its platform plugin then.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "launcher_form_qt_test";
  char* argv[] = {name, nullptr};
  // argc is taken by reference and must outlive the application object.
  QApplication app(argc, argv);
  SetApplicationDefaultFont("Tahoma", 8);
  TQtBackend backend;
  TempDir dir;
  std::filesystem::create_directories(dir.file("P/bin"));
  MemRegistryEnv registry;
  {
    TDCP_rc6 cipher;
    THVRegistry settings(&registry);
    settings.DCP_RC6 = &cipher;
    settings.AppRootSettings().User = TUser{};
    settings.AppRootSettings().Save();
  }
  TFormMainEnvironment environment;
  environment.ProgramFile = dir.file("P/bin/portiq");
  environment.Registry = &registry;
  environment.CreateDatabase = [] { return std::make_unique<ClosedDatabase>(); };
  TFormMain form(nullptr, environment);
  // Set after construction, so it replaces whatever FormCreate filled in.
  form.cxmeUserName->SetText("NOVAK");
  form.Show();
  backend.SyncNow(form);
  QDir().mkpath(VARNEX_ARTIFACTS_DIR);
  std::string png = std::string(VARNEX_ARTIFACTS_DIR) + "/portiq_login.png";
  ASSERT_TRUE(backend.SaveScreenshot(form, png));
  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 255) << "the user-name edit alone is 255 pixels wide";
  EXPECT_LT(image.width(), 600);
  EXPECT_LT(image.height(), 400);

  // What the dialog shows: its title, the remembered user's name, a password edit that hides what
  // is typed, the check box and both buttons, each whole inside the window and none over another,
  // and drawn there (the image holds more than the background where each is).
  auto* userName = qobject_cast<QLineEdit*>(backend.WidgetOf(form, *form.cxmeUserName));
  auto* password = qobject_cast<QLineEdit*>(backend.WidgetOf(form, *form.EditPassword));
  auto* remember = qobject_cast<QCheckBox*>(backend.WidgetOf(form, *form.cxcbRememberLogin));
  auto* ok = qobject_cast<QPushButton*>(backend.WidgetOf(form, *form.btnOK));
  auto* cancel = qobject_cast<QPushButton*>(backend.WidgetOf(form, *form.btnCancel));
  ASSERT_TRUE(userName && password && remember && ok && cancel);
  QWidget* window = userName->window();
  EXPECT_EQ(window->windowTitle().toStdString(), "Přihlášení k aplikaci");
  EXPECT_EQ(userName->text().toStdString(), "NOVAK");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(remember->text().toStdString(), "Pamatovat si heslo tohoto uživatele");
  EXPECT_EQ(ok->text().toStdString(), "&OK");
  EXPECT_EQ(cancel->text().toStdString(), "&Storno");
  // The screenshot is in device pixels: at a ratio of 2, a 300 by 200 window gives a 600 by 400
  // image.
  EXPECT_EQ(image.size(), window->size() * window->devicePixelRatio());
  const std::vector<std::pair<const char*, QWidget*>> shown = {
      {"user name", userName}, {"password", password}, {"remember", remember}, {"OK", ok}, {"Storno", cancel}};
  std::vector<QRect> placed;
  for (const auto& [what, widget] : shown) {
    EXPECT_TRUE(widget->isVisibleTo(window)) << what;
    // The widget's rectangle in window coordinates, taken from its own origin.
    const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(window->rect().contains(rect)) << what;
    // Each widget is compared only with those before it in the list, so every pair is checked
    // once.
    for (const QRect& other : placed) EXPECT_FALSE(rect.intersects(other)) << what;
    placed.push_back(rect);
    std::set<QRgb> colours;
    // Scaled to device pixels to index the image; the loops below also stop at the image's edges.
    const QRect pixels(rect.topLeft() * window->devicePixelRatio(), rect.size() * window->devicePixelRatio());
    for (int y = pixels.top(); y <= pixels.bottom() && y < image.height(); ++y)
      for (int x = pixels.left(); x <= pixels.right() && x < image.width(); ++x) colours.insert(image.pixel(x, y));
    // A region of one or two colours, such as plain background with an edge, counts as not drawn.
    EXPECT_GT(colours.size(), 2u) << what << " is not drawn";
  }
  form.Close();
}

}  // namespace
