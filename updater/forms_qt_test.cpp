// renova's two windows as Qt draws them on the offscreen platform, in a whole check against the
// loopback https server: the question (headline wrapped within its width, bold blue, buttons in
// a row on the left) and the progress window ("Storno" centred, bold blue headline). Both are
// written as PNG files to the build's artifacts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "common/high_dpi.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_backend.h"
#include "platform/win/registry_env.h"
#include "tools/testsupport/temp_dir.h"
#include "updater/form_main.h"
#include "updater/test_server.h"

namespace {

int LeftIn(QWidget* widget) { return widget->mapTo(widget->window(), QPoint(0, 0)).x(); }

// The headline label: bold, blue, the default size times 1.2, and tall enough for all its lines.
void ExpectHeadline(QLabel* label, int lines) {
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->font().pointSize(), 10);
  EXPECT_EQ(label->palette().color(label->foregroundRole()), QColor(0, 0, 255));
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));  // nothing clipped
  EXPECT_GE(label->height(), lines * label->fontMetrics().height()) << label->text().toStdString();
}

std::string Shot(const char* name) {
  QDir().mkpath(VARNEX_ARTIFACTS_DIR);
  return std::string(VARNEX_ARTIFACTS_DIR) + "/" + name;
}

TEST(RenovaFormsQt, QuestionAndProgressWindowAsDrawn) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "updater_forms_qt_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  SetApplicationDefaultFont("Segoe UI", 9);
  TQtBackend backend;
  TempDir dir;
  setenv("VARNEX_RUNTIME_DIR", dir.file("run").c_str(), 1);
  std::filesystem::create_directories(dir.file("run"));
  std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir.file("www"));
  std::filesystem::create_directories(dir.file("bin"));
  TestCertificateAuthority ca(dir.path(), "qt", {"127.0.0.1"});
  UpdateServer server(dir.file("www"), ca.certFile, ca.keyFile);
  WriteFileBytes(dir.file("www/setup.bin"), "#!/bin/sh\nexit 0\n#" + std::string(64 * 1024, 'x') + "\n");
  const std::string product =
      "Varnex – evidence zakázek, skladů a servisních smluv pro střední a velké podniky, vydání Professional";
  WriteFileBytes(dir.file("www/desc.json"),
                 "{\"copyright\":\"c\",\"mxAuthor\":\"a\",\"mxDownload\":\"" + server.url("slow/20/setup.bin") +
                     "\",\"mxClientSideName\":\"setup.bin\",\"mxEmail\":\"e\",\"mxProduct\":\"" + product +
                     "\",\"mxVersion\":\"3.1\",\"mxVersionDB\":\"3.1\"}");

  MemRegistryEnv registry;
  TRenovaEnvironment environment;
  environment.Params = {"url=" + server.url("desc.json"), "version=2.0", "force", "silent"};
  environment.ProgramFile = dir.file("bin/renova");
  environment.Registry = &registry;
  TFormMain form(nullptr, std::move(environment));
  form.HWebUpdateJSON1->CABundle = ca.caFile;
  form.HWebUpdateJSON1->IdleTimeoutSeconds = 5;

  bool questionSeen = false;
  SetUpdateAvailableShownHook([&](TForm& shown) {
    auto& dialog = dynamic_cast<TFormUpdateAvailable&>(shown);
    QTimer::singleShot(0, [&] {
      backend.SyncNow(dialog);
      ASSERT_TRUE(backend.SaveScreenshot(dialog, Shot("renova_update_available.png")));
      questionSeen = true;
      ExpectHeadline(dynamic_cast<QLabel*>(backend.WidgetOf(dialog, *dialog.lblNewVersionAlert)), 2);
      QWidget* ok = backend.WidgetOf(dialog, *dialog.btnOK);
      QWidget* cancel = backend.WidgetOf(dialog, *dialog.btnCancel);
      ASSERT_TRUE(ok && cancel);
      EXPECT_EQ(LeftIn(ok), dialog.BorderWidth());  // a row on the left
      EXPECT_LT(LeftIn(ok) + ok->width(), LeftIn(cancel) + 1);
      EXPECT_EQ(ok->y(), cancel->y());
      EXPECT_FALSE(static_cast<QPushButton*>(ok)->icon().isNull());
      EXPECT_TRUE(ok->window()->windowFlags() & Qt::WindowCloseButtonHint);  // closing it declines
      dialog.btnOK->Click();
    });
  });

  bool progressSeen = false;
  auto forward = form.HWebUpdateJSON1->OnDownloadStart;
  form.HWebUpdateJSON1->OnDownloadStart = [&](const std::string& u, const std::string& f, int64_t t, int64_t c,
                                              bool& x) {
    forward(u, f, t, c, x);
    if (progressSeen) return;
    progressSeen = true;
    backend.SyncNow(form);
    ASSERT_TRUE(backend.SaveScreenshot(form, Shot("renova_progress.png")));
    ExpectHeadline(dynamic_cast<QLabel*>(backend.WidgetOf(form, *form.lblMainInfo)), 2);
    QWidget* storno = backend.WidgetOf(form, *form.btnCancel);
    ASSERT_NE(storno, nullptr);
    const int middle = LeftIn(storno) + storno->width() / 2;
    EXPECT_NEAR(middle, storno->window()->width() / 2, 2);  // a centred row
    // No system buttons: nothing in the title bar closes the window under a running download.
    EXPECT_FALSE(storno->window()->windowFlags() & Qt::WindowCloseButtonHint);
    // The headline at the left border, the version lines indented 13 pixels.
    EXPECT_EQ(LeftIn(backend.WidgetOf(form, *form.lblMainInfo)), form.BorderWidth());
    auto* versions = backend.WidgetOf(form, *form.dxlliVersionInfo)->findChild<QLabel*>();
    ASSERT_NE(versions, nullptr);
    EXPECT_EQ(LeftIn(versions), form.BorderWidth() + 13);
  };

  EXPECT_TRUE(form.CheckForUpdates()) << ::testing::PrintToString(form.Log().Lines());
  SetUpdateAvailableShownHook(nullptr);
  EXPECT_TRUE(questionSeen);
  EXPECT_TRUE(progressSeen);
  EXPECT_FALSE(QImage(QString::fromStdString(Shot("renova_update_available.png"))).isNull());
  EXPECT_FALSE(QImage(QString::fromStdString(Shot("renova_progress.png"))).isNull());
}

}  // namespace
