#pragma once
// Actions and action lists. A list's OnExecute and OnUpdate see every action of the list first;
// they are called with handled = true and clear it to pass the action on to its own handler.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class TActionList;
class TImageList;
class TButton;

class TAction : public TComponent {
 public:
  TAction(TComponent* owner, TActionList* list);
  ~TAction() override;

  TActionList* ActionList() const { return list_; }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string value);
  const std::string& Hint() const { return hint_; }
  void SetHint(std::string value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value);

  std::function<void(TAction* sender)> OnExecute;
  std::function<void(TAction* sender)> OnUpdate;

  // The list's OnExecute, then (when it did not handle it) the action's own. False when the
  // action is disabled or nobody handled it.
  bool Execute();
  // The list's OnUpdate, then (when it did not handle it) the action's own.
  void Update();

 private:
  friend class TButton;
  friend class TActionList;
  void NotifyClients();
  TActionList* list_;
  std::string caption_, hint_;
  bool enabled_ = true, visible_ = true;
  int32_t imageIndex_ = -1;
  std::vector<TButton*> clients_;
};

class TActionList : public TComponent {
 public:
  using TComponent::TComponent;
  ~TActionList() override;

  const std::vector<TAction*>& Actions() const { return actions_; }
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* images) { images_ = images; }

  std::function<void(TAction* action, bool& handled)> OnExecute;
  std::function<void(TAction* action, bool& handled)> OnUpdate;

  // Every action's Update, in list order.
  void UpdateActions();

 private:
  friend class TAction;
  std::vector<TAction*> actions_;
  TImageList* images_ = nullptr;
};
