// portiq: the login launcher. Shows the login dialog; after a login (or a cancel) it starts the
// main application from its own folder and ends.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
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
#include "platform/ui/qt_program.h"

namespace {

// SIGTERM (a desktop's logout) ends portiq at once in every state: during a login, with a message
// box open. The Firebird client installs a SIGTERM handler of its own when it is loaded, which
// shuts its engine down but leaves the process running; it chains to a handler that was there
// before it, so this one is installed first. Nothing needs cleaning up: the single-instance lock
// goes with the process, and files are written to temporaries that a later run clears.
void EndOnSigterm(int) { _exit(128 + SIGTERM); }

void InstallSigtermHandler() {
  struct sigaction action {};
  action.sa_handler = EndOnSigterm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  InstallSigtermHandler();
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
      PlayUiScriptSetting(*form, backend);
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
