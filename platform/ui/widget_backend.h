#pragma once
// What a widget back-end does for the form model: show and hide forms, follow their changes,
// show message boxes and the cursor, and run modal waits. The model calls it; it never decides
// anything itself. One back-end is installed per process; the headless one is the default.

#include <exception>
#include <functional>
#include <string>

#include "platform/ui/std_controls.h"

class TForm;
class TControl;
enum TCursor : int32_t;

// Message-box flags and answers, with the values of the Windows API.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class IWidgetBackend {
 public:
  virtual ~IWidgetBackend() = default;
  virtual void FormShown(TForm& form) = 0;
  virtual void FormHidden(TForm& form) = 0;
  // Called before a form goes away, so that its view goes with it.
  virtual void FormDestroyed(TForm& form) = 0;
  // Something visible about the control (or the form itself) changed.
  virtual void ControlChanged(TControl& control) = 0;
  virtual void FocusChanged(TForm& form) = 0;
  virtual void CursorChanged(TCursor cursor) = 0;
  // Shows a message box and returns the answer (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // Waits until the form's ModalResult is set or the form is hidden.
  virtual void RunModal(TForm& form) = 0;
  // Raises the form above the other windows and gives it the keyboard.
  virtual void ActivateForm(TForm& form) = 0;
  // Handles the back-end's own pending events (repaints, input) without waiting.
  virtual void ProcessEvents() {}
};

// Where errors of the program's handlers go when they escape an input event (a click, a key):
// the application's exception handling once platform/ui/forms_application.h is installed; until
// then they are thrown on to the caller of the input.
void SetInputExceptionHandler(std::function<void(std::exception_ptr)> handler);
// Runs an input's handling; an escaping error goes to the input exception handler.
void RunInputHandler(const std::function<void()>& handler);

// The installed back-end (the headless one until another is installed).
IWidgetBackend& WidgetBackend();
// Installs a back-end, or the headless default again with null. The caller keeps ownership.
void SetWidgetBackend(IWidgetBackend* backend);
