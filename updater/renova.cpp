// renova: the web updater. Started by another program with name=value parameters (see
// updater/command_line.h); checks for a newer version, asks the user, downloads and starts the
// installer, reports each stage to the caller's window and ends with an exit code.
#include <stdlib.h>

#include <QApplication>
#include <memory>

#include "common/app_instances.h"
#include "common/high_dpi.h"
#include "common/locale_correct.h"
#include "platform/base/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/qt_backend.h"
#include "platform/ui/qt_program.h"
#include "updater/command_line.h"
#include "updater/form_main.h"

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
  SetUpdateAvailableShownHook([&backend](TForm& dialog) { PlayUiScriptSetting(dialog, backend); });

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
