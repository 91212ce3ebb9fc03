#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <filesystem>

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

class IdleStore : public THVDBFileUpdateBase {
 public:
  void PrepareTransaction() override {}
  void CheckDatabase() override {}
  void CommitTransaction() override {}
  void DoSaveFileToDB(const std::string&, const std::string&, TFileUpdateFlags, THOSPlatforms) override {}
  bool HasTransaction() override { return false; }
};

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
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "launcher_form_qt_test";
  char* argv[] = {name, nullptr};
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
  form.Close();
}

}  // namespace
