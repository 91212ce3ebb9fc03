/*
 * Keeps two trees apart: an owner frees the components it owns, newest first, while a windowed
 * parent only lists its children and detaches them when it goes. Reparenting keeps the form's
 * focus valid and puts a new windowed child last in the tab order. Every visible setter reports to
 * the widget back-end through Changed. TabList, SetTabOrder and Broadcast give the form its
 * keyboard walk, and the two caption helpers read the '&' mnemonic markup.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/form.h"
#include "platform/ui/widget_backend.h"

namespace {

// Whether `control` is `ancestor` or lies inside it.
bool IsWithin(const TControl* control, const TControl* ancestor) {
  for (; control; control = control->Parent())
    if (control == ancestor) return true;
  return false;
}

}  // namespace

// Registering here makes the owner free this component later; a null owner leaves it to the
// caller.
TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* newest = components_.back();
    // Clearing owner_ first stops the child's destructor from erasing itself again from this list,
    // which it has just left.
    newest->owner_ = nullptr;
    components_.pop_back();
    delete newest;
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  for (TComponent* component : components_)
    if (component->name_ == name) return component;
  return nullptr;
}

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  // This runs before parent_ changes, because ParentForm walks the old chain to find the form
  // whose focus may sit on this control or inside it.
  if (parent_) {
    // The focus cannot stay on a control that leaves its form.
    if (TForm* form = ParentForm(); form && IsWithin(form->ActiveControl(), this)) form->SetActiveControl(nullptr);
    std::erase(parent_->controls_, this);
    parent_->Changed();
  }
  parent_ = parent;
  if (parent_) {
    // A windowed child goes to the end of the tab order: with a label and two edits already
    // placed, a new edit gets tab order 2.
    if (auto* win = dynamic_cast<TWinControl*>(this)) {
      int32_t windowed = 0;
      for (TControl* sibling : parent_->controls_)
        if (dynamic_cast<TWinControl*>(sibling)) ++windowed;
      win->tabOrder_ = windowed;
    }
    parent_->controls_.push_back(this);
    parent_->Changed();
  }
}

TForm* TControl::ParentForm() const {
  const TControl* control = this;
  while (control->parent_) control = control->parent_;
  // Null when the topmost ancestor is not a form; the const_cast only lifts the constness this
  // method was called with.
  return const_cast<TForm*>(dynamic_cast<const TForm*>(control));
}

void TControl::SetFont(TControlFont font) {
  if (font == font_) return;
  font_ = std::move(font);
  Changed();
}

void TControl::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  Changed();
}

void TControl::SetHint(std::string hint) {
  if (hint == hint_) return;
  hint_ = std::move(hint);
  Changed();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Changed();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Changed();
}

bool TControl::Showing() const {
  for (const TControl* control = this; control; control = control->parent_) {
    // The walk stops at a parentless form without asking its Visible, so a control of a hidden
    // form still counts as showing; a chain that reaches no form counts as showing when every
    // control on it is visible.
    if (!control->parent_ && dynamic_cast<const TForm*>(control)) return true;
    if (!control->Visible()) return false;
  }
  return true;
}

bool TControl::EffectivelyEnabled() const {
  for (const TControl* control = this; control; control = control->parent_)
    if (!control->Enabled()) return false;
  return true;
}

void TControl::SetLeft(int32_t value) {
  left_ = value;
  Changed();
}
void TControl::SetTop(int32_t value) {
  top_ = value;
  Changed();
}
void TControl::SetWidth(int32_t value) {
  width_ = value;
  explicitSize_ = true;
  Changed();
}
void TControl::SetHeight(int32_t value) {
  height_ = value;
  explicitSize_ = true;
  Changed();
}

void TControl::CMDialogKey(TCMDialogKey&) {}

void TControl::Changed() { WidgetBackend().ControlChanged(*this); }

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

// Each SetParent(nullptr) erases the child from controls_, so the loop ends; the children are only
// detached, and freeing them is left to their owners.
TWinControl::~TWinControl() {
  while (!controls_.empty()) controls_.back()->SetParent(nullptr);
}

std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> list;
  for (TControl* control : controls_)
    if (auto* win = dynamic_cast<TWinControl*>(control)) list.push_back(win);
  // stable_sort keeps children with equal tab orders in the order they were placed.
  std::stable_sort(list.begin(), list.end(),
                   [](TWinControl* a, TWinControl* b) { return a->tabOrder_ < b->tabOrder_; });
  return list;
}

void TWinControl::SetTabOrder(int32_t value) {
  if (!Parent()) {
    tabOrder_ = value;
    return;
  }
  // Renumber the siblings so that the orders stay 0..n-1 with this control at `value`.
  std::vector<TWinControl*> list = Parent()->TabList();
  std::erase(list, this);
  // Out-of-range values are clamped: with siblings A 0, B 1, C 2, C.SetTabOrder(0) gives C 0, A 1,
  // B 2, and C.SetTabOrder(99) puts C last.
  size_t position = static_cast<size_t>(std::clamp<int32_t>(value, 0, static_cast<int32_t>(list.size())));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), this);
  for (size_t i = 0; i < list.size(); ++i) list[i]->tabOrder_ = static_cast<int32_t>(i);
}

bool TWinControl::CanFocus() const {
  return ParentForm() != nullptr && Showing() && EffectivelyEnabled();
}

bool TWinControl::Focused() const {
  TForm* form = ParentForm();
  return form && form->ActiveControl() == this;
}

void TWinControl::SetFocus() {
  if (TForm* form = ParentForm()) form->SetActiveControl(this);
}

void TWinControl::Broadcast(TCMDialogKey& message) {
  // Copies: a handler may change the tree.
  std::vector<TControl*> plain, windowed;
  for (TControl* control : controls_)
    (dynamic_cast<TWinControl*>(control) ? windowed : plain).push_back(control);
  for (TControl* control : plain) {
    control->CMDialogKey(message);
    // The first non-zero Result ends the walk, so a plain child that claims the key keeps every
    // windowed sibling from seeing it.
    if (message.Result != 0) return;
  }
  for (TControl* control : windowed) {
    control->CMDialogKey(message);
    if (message.Result != 0) return;
  }
}

void TWinControl::CMDialogKey(TCMDialogKey& message) { Broadcast(message); }

bool TWinControl::WantsKey(uint16_t) const { return false; }

void TWinControl::KeyDown(uint16_t, TShiftState) {}

std::string StripMnemonic(const std::string& caption) {
  std::string result;
  // A lone '&' is dropped and '&&' becomes one '&': "&Storno && víc" gives "Storno & víc".
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        result += '&';
        ++i;
      }
      continue;
    }
    result += caption[i];
  }
  return result;
}

char MnemonicOf(const std::string& caption) {
  // The loop stops before the last character, so a trailing '&' marks nothing; in "a&&b&c" the
  // pair is skipped and the next '&' gives 'C'.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    unsigned char letter = static_cast<unsigned char>(caption[i + 1]);
    // Only the first single '&' counts: if a character that std::isalnum rejects in the current C
    // locale follows it, the answer is 0 and the search goes no further.
    return std::isalnum(letter) ? static_cast<char>(std::toupper(letter)) : 0;
  }
  return 0;
}
