// renova: the web updater. Started by another program with name=value parameters (see
// updater/command_line.h); checks for a newer version, asks the user, downloads and starts the
// installer, reports each stage to the caller's window and ends with an exit code.
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <memory>

#include "common/app_instances.h"
#include "common/high_dpi.h"
#include "common/locale_correct.h"
#include "platform/base/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/qt_backend.h"
#include "platform/ui/ui_script.h"
#include "updater/command_line.h"
#include "updater/form_main.h"

namespace {

// Without a display the windows go to Qt's offscreen platform.
void ChooseQtPlatform() {
  if (getenv("QT_QPA_PLATFORM") || getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Plays the steps of VARNEX_UI_SCRIPT into the update-available dialog while it waits.
void PlayUiScriptInto(TForm& form, TQtBackend& backend) {
  const char* path = getenv("VARNEX_UI_SCRIPT");
  if (!path || !*path) return;
  auto player = std::make_shared<TUiScriptPlayer>(form, LoadUiScript(path), [&backend](TForm& shown, const std::string& png) {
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
  const uint32_t notifyMessage = CallerNotifyMessage();
  const std::vector<std::string> params = ParamsFromArgv(argc, argv);
  ChooseQtPlatform();
  QApplication qt(argc, argv);
  Application()->Initialize();
  SetApplicationDefaultFont("Segoe UI", 9);
  Application()->MainFormOnTaskBar = true;
  TQtBackend backend;
  InstallExceptionDialog();
  SetAppLocale(cxFormatController(), 1029);

  const std::string mutexName = GetMutexNameParam(params);
  if (!mutexName.empty() && !CreateOneAppInstance(mutexName, mutexName + "Msg")) {
    FreeOneAppInstance();
    return 0;
  }
  Application()->SetTitle("Aktualizace aplikace");
  Application()->ShowMainForm = false;
  SetUpdateAvailableShownHook([&backend](TForm& dialog) { PlayUiScriptInto(dialog, backend); });

  std::unique_ptr<TFormMain> form;
  try {
    TRenovaEnvironment environment;
    environment.Params = params;
    environment.ProgramFile = ProgramFilePath();
    environment.NotifyMessage = notifyMessage;
    form = std::make_unique<TFormMain>(nullptr, std::move(environment));
    SetApplicationMainForm(*form);
  } catch (...) {
    // An invalid url or version parameter: shown, and the run ends without a check.
    Application()->HandleException(nullptr, std::current_exception());
    FreeOneAppInstance();
    return 0;
  }
  const int exitCode = RunApplicationInQt();
  form.reset();
  FreeOneAppInstance();
  return exitCode;
}
