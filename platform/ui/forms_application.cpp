/*
 * Keeps the main form in a function-local static and installs application hooks around it. The
 * close handler ends the application only for the current main form, and bring-to-front or restore
 * raises it only once it is shown.
 */
#include "platform/ui/forms_application.h"

#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

namespace {

TForm*& MainForm() {
  static TForm* form = nullptr;
  return form;
}

}  // namespace

void SetApplicationMainForm(TForm& form) {
  // The former main form loses its flag, so closing it no longer reaches the close handler.
  if (MainForm()) MainForm()->SetIsMainForm(false);
  MainForm() = &form;
  form.SetIsMainForm(true);
  TForm::SetMainFormClosedHandler([](TForm& closed) {
    if (&closed == MainForm()) Application()->Terminate();
  });
  auto raise = [] {
    if (MainForm() && MainForm()->Shown()) WidgetBackend().ActivateForm(*MainForm());
  };
  Application()->OnBringToFront = raise;
  Application()->OnRestore = raise;
}

TForm* ApplicationMainForm() { return MainForm(); }

void InstallExceptionDialog() {
  Application()->OnException = [](const void*, const std::exception& error) { ShowExceptionDialog(error); };
  SetInputExceptionHandler([](std::exception_ptr error) { Application()->HandleException(nullptr, error); });
}

void ProcessMessagesAndEvents() {
  Application()->ProcessMessages();
  WidgetBackend().ProcessEvents();
}
