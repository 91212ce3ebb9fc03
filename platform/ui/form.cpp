/*
 * Implements the form's focus and keyboard handling on top of the control tree. CollectFocusable
 * flattens the tab lists into the order Tab walks. KeyDown sends each key to a mnemonic, to the
 * focused control or to the dialog-key broadcast, and CMDialogKey falls back to moving the focus.
 * Show, ShowModal and Close drive shown_ and the modal result and report each change of visibility
 * to the back-end.
 */
#include "platform/ui/form.h"

#include <cctype>

#include "platform/ui/actions.h"
#include "platform/ui/layout.h"
#include "platform/ui/widget_backend.h"

namespace {

std::function<void(TForm&)>& MainFormClosedHandler() {
  static std::function<void(TForm&)> handler;
  return handler;
}

void CollectFocusable(const TWinControl& parent, bool checkTabStop, std::vector<TWinControl*>& out) {
  for (TWinControl* child : parent.TabList()) {
    if (!child->Showing() || !child->EffectivelyEnabled()) continue;
    // Containers are entered rather than listed, whatever their own TabStop, so the focus only
    // lands on controls that are not containers.
    if (child->IsContainer())
      CollectFocusable(*child, checkTabStop, out);
    else if (!checkTabStop || child->TabStop())
      out.push_back(child);
  }
}

void CollectAll(const TWinControl& parent, std::vector<TControl*>& out) {
  for (TControl* child : parent.Controls()) {
    out.push_back(child);
    if (auto* win = dynamic_cast<TWinControl*>(child)) CollectAll(*win, out);
  }
}

}  // namespace

void TForm::SetMainFormClosedHandler(std::function<void(TForm&)> handler) {
  MainFormClosedHandler() = std::move(handler);
}

TForm::TForm(TComponent* owner) : TWinControl(owner) { SetTabStop(false); }

TForm::~TForm() {
  WidgetBackend().FormDestroyed(*this);
  // Freed here, while this object is still a TForm, so the controls' destructors still find it
  // through ParentForm and clear its focus.
  DestroyComponents();
}

void TForm::SetAutoSize(bool value) {
  autoSize_ = value;
  Changed();
}

void TForm::SetActiveControl(TWinControl* control) {
  if (control == activeControl_) return;
  // Null is always accepted; a container, a hidden or disabled control, or one of another form is
  // refused silently.
  if (control && (control->IsContainer() || !control->CanFocus() || control->ParentForm() != this)) return;
  activeControl_ = control;
  WidgetBackend().FocusChanged(*this);
}

TWinControl* TForm::FindNextControl(TWinControl* current, bool forward, bool checkTabStop) const {
  std::vector<TWinControl*> list;
  CollectFocusable(*this, checkTabStop, list);
  if (list.empty()) return nullptr;
  size_t count = list.size();
  size_t index = count;
  for (size_t i = 0; i < count; ++i)
    if (list[i] == current) index = i;
  // When current is null or not in the list, forward starts at the first control and backward at
  // the last; otherwise with four controls, backward from index 0 gives (0 + 4 - 1) % 4 = 3.
  if (index == count) return forward ? list.front() : list.back();
  return list[forward ? (index + 1) % count : (index + count - 1) % count];
}

void TForm::SelectNext(TWinControl* current, bool forward, bool checkTabStop) {
  if (TWinControl* next = FindNextControl(current, forward, checkTabStop)) SetActiveControl(next);
}

void TForm::KeyDown(uint16_t key, TShiftState shift) {
  // The key < 128 test keeps std::isalnum in range; Alt with a letter or digit never reaches the
  // focused control, even when no mnemonic matches.
  if (shift.Alt && key < 128 && std::isalnum(key)) {
    FindMnemonic(static_cast<char>(std::toupper(key)));
    return;
  }
  TWinControl* active = activeControl_;
  if (active && active->WantsKey(key)) {
    active->KeyDown(key, shift);
    return;
  }
  if (key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE) {
    TCMDialogKey message;
    message.CharCode = key;
    message.KeyData = (shift.Shift ? kKeyDataShift : 0) | (shift.Alt ? kKeyDataAlt : 0) |
                      (shift.Ctrl ? kKeyDataCtrl : 0);
    CMDialogKey(message);
    return;
  }
  // Other keys reach the focused control even though it did not claim them, so Space still presses
  // a focused button.
  if (active) active->KeyDown(key, shift);
}

void TForm::CMDialogKey(TCMDialogKey& message) {
  // The broadcast runs first, so a child can claim Enter, Esc or Tab; only plain Tab and Shift+Tab
  // are the form's own, and Tab with Alt or Ctrl stays unclaimed.
  Broadcast(message);
  if (message.Result != 0) return;
  if (message.CharCode == VK_TAB && !(message.KeyData & (kKeyDataAlt | kKeyDataCtrl))) {
    SelectNext(activeControl_, !(message.KeyData & kKeyDataShift), true);
    message.Result = 1;
  }
}

bool TForm::FindMnemonic(char letter) {
  std::vector<TControl*> all;
  CollectAll(*this, all);
  // Searched in placing order, parents before children; the first showing, enabled match of a
  // handled type wins, and other matching controls are passed over.
  for (TControl* control : all) {
    if (!control->Showing() || !control->EffectivelyEnabled()) continue;
    if (MnemonicOf(control->Caption()) != letter) continue;
    if (auto* button = dynamic_cast<TButton*>(control)) {
      button->SetFocus();
      button->Click();
      return true;
    }
    if (auto* box = dynamic_cast<TCheckBox*>(control)) {
      box->SetFocus();
      box->Toggle();
      return true;
    }
    if (auto* item = dynamic_cast<TLayoutItem*>(control)) {
      if (auto* target = dynamic_cast<TWinControl*>(item->Control())) {
        target->SetFocus();
        return true;
      }
    }
  }
  return false;
}

void TForm::Show() {
  if (!activeControl_) SelectNext(nullptr, true, true);
  if (!shown_) {
    shown_ = true;
    WidgetBackend().FormShown(*this);
    if (OnShow) OnShow(this);
  }
  UpdateActions();
}

TModalResult TForm::ShowModal() {
  modalResult_ = mrNone;
  inModal_ = true;
  Show();
  WidgetBackend().RunModal(*this);
  inModal_ = false;
  // The result is read before the form is hidden; Close may already have hidden it, hence the
  // check.
  TModalResult result = modalResult_;
  if (shown_) {
    shown_ = false;
    WidgetBackend().FormHidden(*this);
  }
  return result;
}

void TForm::SetModalResult(TModalResult value) {
  modalResult_ = value;
  Changed();
}

void TForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  // A modal form closed without a result, as by its title bar, answers mrCancel.
  if (inModal_ && modalResult_ == mrNone) modalResult_ = mrCancel;
  if (shown_) {
    shown_ = false;
    WidgetBackend().FormHidden(*this);
  }
  if (isMainForm_ && MainFormClosedHandler()) MainFormClosedHandler()(*this);
}

void TForm::UpdateActions() {
  // Iterates over a copy, so components added or freed by an update do not disturb the loop.
  for (TComponent* component : std::vector<TComponent*>(Components()))
    if (auto* list = dynamic_cast<TActionList*>(component)) list->UpdateActions();
}
