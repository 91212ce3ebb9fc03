/*
 * Routes message boxes and exception reports to the widget back-end, captioned with the
 * application's title.
 */
#include "platform/ui/dialogs.h"

#include "platform/ui/application.h"

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return WidgetBackend().MessageBox(text, caption.empty() ? Application()->Title() : caption, flags);
}

void ShowMessage(const std::string& text) { ShowMessageBox(text, {}, MB_OK); }

void ShowExceptionDialog(const std::exception& error) {
  ShowMessageBox(error.what(), {}, MB_OK | MB_ICONERROR);
}

void ShowCurrentExceptionDialog() {
  try {
    // Rethrows the exception being handled, so this must be called from inside a catch block.
    throw;
  } catch (const std::exception& error) {
    ShowExceptionDialog(error);
  } catch (...) {
    ShowMessageBox("Neznámá chyba", {}, MB_OK | MB_ICONERROR);
  }
}
