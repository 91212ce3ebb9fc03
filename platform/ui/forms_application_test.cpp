/*
 * Checks the glue between forms and the application against the headless back-end, which records
 * every message box and every form activation.
 */
#include "platform/ui/forms_application.h"

#include <gtest/gtest.h>

#include "platform/base/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/headless_backend.h"

namespace {

TEST(FormsOnApplication, ErrorsGoToTheExceptionDialogUnderTheTitle) {
  TScopedHeadlessBackend backend;
  Application()->SetTitle("Varnex");
  InstallExceptionDialog();
  // Through the installed OnException this becomes an error box captioned with the title set
  // above.
  Application()->HandleException(nullptr, Exception("Chybné uživatelské jméno nebo heslo"));
  try {
    // A value not derived from std::exception takes the generic text.
    throw 42;
  } catch (...) {
    ShowCurrentExceptionDialog();
  }
  ASSERT_EQ(backend->MessageBoxes.size(), 2u);
  EXPECT_EQ(backend->MessageBoxes[0].Text, "Chybné uživatelské jméno nebo heslo");
  EXPECT_EQ(backend->MessageBoxes[0].Caption, "Varnex");
  EXPECT_EQ(backend->MessageBoxes[0].Flags, MB_OK | MB_ICONERROR);
  EXPECT_EQ(backend->MessageBoxes[1].Text, "Neznámá chyba");
}

TEST(FormsOnApplication, BringToFrontRaisesTheMainFormAndClosingItEndsTheApplication) {
  TScopedHeadlessBackend backend;
  TForm other(nullptr), main(nullptr);
  SetApplicationMainForm(main);
  EXPECT_EQ(ApplicationMainForm(), &main);
  Application()->BringToFront();  // not shown yet: nothing to raise
  EXPECT_TRUE(backend->Activated.empty());
  main.Show();
  other.Show();
  // Both calls raise the main form, not the form shown last.
  Application()->BringToFront();
  Application()->Restore();
  EXPECT_EQ(backend->Activated, (std::vector<TForm*>{&main, &main}));
  // Only the main form's close ends the application.
  other.Close();
  EXPECT_FALSE(Application()->Terminated());
  main.Close();
  EXPECT_TRUE(Application()->Terminated());
}

}  // namespace
