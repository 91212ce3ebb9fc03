/*
 * Turns Enter into Tab on a form: the control catches the dialog key Enter and asks EnterHandled
 * whether the focused control keeps Enter. Otherwise it sends the form a Tab and marks the key
 * consumed.
 */
#include "common/enter_as_tab.h"

#include "platform/ui/form.h"

bool THDBEnterAsTab::EnterHandled(TWinControl* AControl) {
  bool handled = dynamic_cast<TButtonControl*>(AControl) != nullptr;
  if (OnHandleEnter) OnHandleEnter(this, AControl, handled);
  return handled;
}

void THDBEnterAsTab::CMDialogKey(TCMDialogKey& Msg) {
  if (Msg.CharCode != VK_RETURN) return;
  TForm* form = ParentForm();
  if (!form || EnterHandled(form->ActiveControl())) return;
  TCMDialogKey tab;
  tab.CharCode = VK_TAB;
  tab.KeyData = 0;
  form->CMDialogKey(tab);
  Msg.Result = 1;
}

void InstallEnterAsTab(TForm& AForm, THDBEnterAsTabEvent AOnHandleEnter) {
  auto* control = new THDBEnterAsTab(&AForm);
  control->SetParent(&AForm);
  control->OnHandleEnter = std::move(AOnHandleEnter);
}
