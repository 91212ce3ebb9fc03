// portiq: the login launcher. Shows the login dialog; after a login (or a cancel) it starts the
// main application from its own folder and ends.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <memory>

#include "common/app_instances.h"
#include "common/high_dpi.h"
#include "common/locale_correct.h"
#include "compression/standard_compressors.h"
#include "launcher/fb_login_database.h"
#include "launcher/form_main.h"
#include "platform/base/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/qt_backend.h"
#include "platform/ui/ui_script.h"

namespace {

// Without a display the dialog runs on Qt's offscreen platform.
void ChooseQtPlatform() {
  if (getenv("QT_QPA_PLATFORM") || getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Plays the steps of VARNEX_UI_SCRIPT into the form while the loop runs.
void StartUiScript(TForm& form, TQtBackend& backend) {
  const char* path = getenv("VARNEX_UI_SCRIPT");
  if (!path || !*path) return;
  auto player = std::make_shared<TUiScriptPlayer>(
      form, LoadUiScript(path), [&backend](TForm& shown, const std::string& png) {
        return backend.SaveScreenshot(shown, png);
      });
  auto timer = new QTimer(qApp);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, qApp, [player, timer] {
    int wait = -1;
    RunInputHandler([&] { wait = player->Play(); });
    if (wait >= 0) timer->start(wait);
  });
  timer->start(0);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterStandardCompressors();
  CorrectDateSeparator();
  ChooseQtPlatform();
  QApplication qt(argc, argv);
  Application()->Initialize();
  SetApplicationDefaultFont("Tahoma", 8);
  Application()->MainFormOnTaskBar = true;
  TQtBackend backend;
  InstallExceptionDialog();

  std::unique_ptr<TFormMain> form;
  try {
    SetAppLocale(cxFormatController(), 1029);
    Application()->SetTitle("Varnex");
    TFormMainEnvironment environment;
    environment.ProgramFile = ProgramFilePath();
    environment.CreateDatabase = CreateFirebirdLoginDatabase;
    form = std::make_unique<TFormMain>(nullptr, std::move(environment));
    SetApplicationMainForm(*form);
    CreateOneAppInstance("BRANTEK-VARNEXQK", "Varnex Activate Msg");
  } catch (...) {
    Application()->HandleException(nullptr, std::current_exception());
    return 1;
  }
  if (!Application()->Terminated()) {
    form->Show();
    try {
      StartUiScript(*form, backend);
    } catch (...) {
      Application()->HandleException(nullptr, std::current_exception());
      return 1;
    }
  }
  int exitCode = RunApplicationInQt();
  FreeOneAppInstance();
  form.reset();
  return exitCode;
}
