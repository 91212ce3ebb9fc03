#pragma once
// The back-end without windows: it records what a real one would show, answers message boxes
// from a queue, and comes with a driver that gives a form the user's input (typing, keys,
// clicks, closing by the title bar) the way a real back-end passes it on.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/widget_backend.h"

struct TShownMessageBox {
  std::string Text, Caption;
  unsigned Flags = 0;
};

class THeadlessBackend : public IWidgetBackend {
 public:
  void FormShown(TForm& form) override;
  void FormHidden(TForm& form) override;
  void FormDestroyed(TForm& form) override;
  void ControlChanged(TControl&) override {}
  void FocusChanged(TForm&) override {}
  void CursorChanged(TCursor cursor) override { Cursors.push_back(cursor); }
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void RunModal(TForm& form) override;
  void ActivateForm(TForm& form) override { Activated.push_back(&form); }

  // Forms shown and not hidden since, oldest first.
  std::vector<TForm*> VisibleForms;
  std::vector<TShownMessageBox> MessageBoxes;
  std::vector<TCursor> Cursors;
  std::vector<TForm*> Activated;
  // Answers for the next message boxes; IDOK (IDYES for a yes/no box) once it is empty.
  std::deque<int> Answers;
  // Runs inside ShowModal: the test plays the user there.
  std::function<void(TForm&)> OnModal;
};

// Installs a headless back-end for the lifetime of the object (tests keep one per test).
class TScopedHeadlessBackend {
 public:
  TScopedHeadlessBackend() { SetWidgetBackend(&backend_); }
  ~TScopedHeadlessBackend() { SetWidgetBackend(nullptr); }
  THeadlessBackend* operator->() { return &backend_; }
  THeadlessBackend& operator*() { return backend_; }

 private:
  THeadlessBackend backend_;
};

// The user at a form. Every input ends with an idle step (the form's action updates), as
// a real back-end does after it has handled an event; errors of the handlers go to the input
// exception handler (platform/ui/widget_backend.h).
class THeadlessDriver {
 public:
  explicit THeadlessDriver(TForm& form) : form_(form) {}
  // Characters typed into the focused control.
  void Type(const std::string& utf8);
  void Press(uint16_t key, TShiftState shift = {});
  // A mouse click: the control takes the focus when it can, a button is clicked, a check box
  // or radio button toggles. A disabled or hidden control ignores it.
  void Click(TControl& control);
  // The close box of the title bar.
  void CloseByTitleBar();
  void Idle() { RunInputHandler([&] { form_.UpdateActions(); }); }

 private:
  void ClickNow(TControl& control);
  TForm& form_;
};
