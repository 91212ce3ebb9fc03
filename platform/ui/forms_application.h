#pragma once
// Ties the forms to the application object: closing the main form ends the application, the
// application's exception handling shows the exception dialog, and bringing the application to
// the front (or restoring it) raises the main form.

class TForm;

// Makes the form the application's main form (once per program; a later call replaces it).
void SetApplicationMainForm(TForm& form);
TForm* ApplicationMainForm();
// Sets the application's OnException to the exception dialog and sends the errors that escape
// input handlers to the application's exception handling.
void InstallExceptionDialog();

// The application's pending messages, timers and watches, then the back-end's pending events
// (so that the windows repaint during a long step).
void ProcessMessagesAndEvents();
