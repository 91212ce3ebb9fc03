// portiq: the login launcher. Shows the login dialog; after a login (or a cancel) it starts the
// main application from its own folder and ends.
#include <QApplication>
#include <memory>

#include "common/app_instances.h"
#include "common/high_dpi.h"
#include "common/locale_correct.h"
#include "compression/standard_compressors.h"
#include "launcher/fb_login_database.h"
#include "launcher/form_main.h"
#include "platform/base/paths.h"
#include "platform/base/termination_signals.h"
#include "platform/ui/application.h"
#include "platform/ui/forms_application.h"
#include "platform/ui/qt_backend.h"
#include "platform/ui/qt_program.h"

// SIGTERM, SIGINT and SIGHUP end portiq at once by that signal in every state (a login, a message
// box, after the client library's unload), unless it was started with one ignored; the access
// layer keeps the client library from keeping handlers of its own.
// Nothing needs cleaning up: the single-instance lock goes with the process, and files are
// written to temporaries and renamed, so each is old or new and a later run clears what is left.
//
// One thread of its own takes the three signals (every other thread blocks them), so none of them
// ever runs in a thread of the toolkit or of the client library, also not while the client's
// first attach has its handlers installed.
int main(int argc, char** argv) {
  EndByTerminationSignalsFromOneThread();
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
