/*
 * Records form visibility and message boxes for tests, answers boxes from a scripted queue and
 * hands modal runs to a callback. The driver runs each user action through the input handler, then
 * an idle step that updates the form's actions.
 */
#include "platform/ui/headless_backend.h"

#include <algorithm>

void THeadlessBackend::FormShown(TForm& form) {
  // Showing an already visible form again keeps a single entry in its first place, so the list
  // stays oldest first.
  if (std::find(VisibleForms.begin(), VisibleForms.end(), &form) == VisibleForms.end())
    VisibleForms.push_back(&form);
}

void THeadlessBackend::FormHidden(TForm& form) { std::erase(VisibleForms, &form); }

void THeadlessBackend::FormDestroyed(TForm& form) { std::erase(VisibleForms, &form); }

int THeadlessBackend::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  MessageBoxes.push_back({text, caption, flags});
  if (!Answers.empty()) {
    int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  // Only the low four bits pick the button set, so a yes/no box with an icon flag still gets
  // IDYES.
  return (flags & 0xF) == MB_YESNO ? IDYES : IDOK;
}

void THeadlessBackend::RunModal(TForm& form) {
  if (OnModal) OnModal(form);
}

void THeadlessDriver::Type(const std::string& utf8) {
  RunInputHandler([&] {
    if (auto* edit = dynamic_cast<TEdit*>(form_.ActiveControl())) edit->TypeText(utf8);
  });
  Idle();
}

void THeadlessDriver::Press(uint16_t key, TShiftState shift) {
  RunInputHandler([&] { form_.KeyDown(key, shift); });
  Idle();
}

void THeadlessDriver::Click(TControl& control) {
  RunInputHandler([&] { ClickNow(control); });
  Idle();
}

void THeadlessDriver::ClickNow(TControl& control) {
  if (control.Showing() && control.EffectivelyEnabled()) {
    if (auto* win = dynamic_cast<TWinControl*>(&control); win && win->TabStop()) win->SetFocus();
    if (auto* button = dynamic_cast<TButton*>(&control))
      button->Click();
    else if (auto* box = dynamic_cast<TCheckBox*>(&control))
      box->Toggle();
    else if (auto* radio = dynamic_cast<TRadioButton*>(&control))
      radio->SetChecked(true);
  }
}

void THeadlessDriver::CloseByTitleBar() {
  RunInputHandler([&] { form_.Close(); });
  Idle();
}
