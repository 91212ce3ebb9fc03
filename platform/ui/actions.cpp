/*
 * Keeps actions, their action list and the buttons bound to them linked in both directions:
 * constructing an action adds it to its list, and each destructor clears the other side's pointer
 * to it. Property setters do nothing for an unchanged value and otherwise tell every client button
 * through Changed.
 */
#include "platform/ui/actions.h"

#include <algorithm>

#include "platform/ui/std_controls.h"

TAction::TAction(TComponent* owner, TActionList* list) : TComponent(owner), list_(list) {
  if (list_) list_->actions_.push_back(this);
}

TAction::~TAction() {
  for (TButton* client : clients_) client->action_ = nullptr;
  if (list_) std::erase(list_->actions_, this);
}

void TAction::SetCaption(std::string value) {
  if (value == caption_) return;
  caption_ = std::move(value);
  NotifyClients();
}

void TAction::SetHint(std::string value) {
  if (value == hint_) return;
  hint_ = std::move(value);
  NotifyClients();
}

void TAction::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  NotifyClients();
}

void TAction::SetVisible(bool value) {
  if (value == visible_) return;
  visible_ = value;
  NotifyClients();
}

void TAction::SetImageIndex(int32_t value) {
  if (value == imageIndex_) return;
  imageIndex_ = value;
  NotifyClients();
}

bool TAction::Execute() {
  // Update runs first so an OnUpdate handler can change enabled_ before it is checked.
  Update();
  if (!enabled_) return false;
  if (list_ && list_->OnExecute) {
    // Starts true; the list's handler clears it to pass the action on to its own OnExecute.
    bool handled = true;
    list_->OnExecute(this, handled);
    if (handled) return true;
  }
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

void TAction::Update() {
  if (list_ && list_->OnUpdate) {
    bool handled = true;
    list_->OnUpdate(this, handled);
    if (handled) return;
  }
  if (OnUpdate) OnUpdate(this);
}

void TAction::NotifyClients() {
  // Iterates a copy, so a client that changes clients_ inside Changed cannot invalidate the loop.
  for (TButton* client : std::vector<TButton*>(clients_)) client->Changed();
}

void TActionList::UpdateActions() {
  // A copy again, so an Update handler that adds or removes actions does not break the iteration.
  for (TAction* action : std::vector<TAction*>(actions_)) action->Update();
}

TActionList::~TActionList() {
  for (TAction* action : actions_) action->list_ = nullptr;
}
