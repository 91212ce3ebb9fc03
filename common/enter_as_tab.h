#pragma once
// Enter acts as Tab on a form: a control without a view that takes the form's dialog-key
// broadcast for Enter and turns it into Tab, unless the focused control should keep Enter's
// ordinary meaning (a button, or whatever the callback decides).

#include <functional>

#include "platform/ui/controls.h"

class TForm;
class THDBEnterAsTab;

// AControl is the form's focused control (possibly null); Handled true keeps Enter as Enter.
using THDBEnterAsTabEvent = std::function<void(THDBEnterAsTab* Sender, TWinControl* AControl, bool& Handled)>;

class THDBEnterAsTab : public TControl {
 public:
  using TControl::TControl;

  THDBEnterAsTabEvent OnHandleEnter;

  // True when Enter keeps its meaning for the control: starts true for push buttons, check
  // boxes and radio buttons, false otherwise (also for none); then OnHandleEnter may change it.
  bool EnterHandled(TWinControl* AControl);

  // Enter is left to the rest of the broadcast when EnterHandled says so; otherwise the form
  // handles Tab in its place and the Enter goes no further (result 1).
  void CMDialogKey(TCMDialogKey& Msg) override;
};

// Puts a THDBEnterAsTab on the form (owned by it, placed on it) with the callback.
void InstallEnterAsTab(TForm& AForm, THDBEnterAsTabEvent AOnHandleEnter);
