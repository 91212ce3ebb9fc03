#pragma once
// Layout containers: a layout control holds groups, a group holds items and groups laid out in
// a column or a row, an item shows one control with a caption beside it or above it. Hiding or
// disabling a container hides or disables everything in it.

#include <string>

#include "platform/ui/controls.h"

class TLayoutContainer : public TWinControl {
 public:
  explicit TLayoutContainer(TComponent* owner);
  bool IsContainer() const override { return true; }
};

class TLayoutControl : public TLayoutContainer {
 public:
  using TLayoutContainer::TLayoutContainer;
};

enum class TLayoutDirection { ldVertical, ldHorizontal };
// Where a row's items sit when the row is wider than they are.
enum class TLayoutAlignHorz { ahLeft, ahCenter, ahRight };

class TLayoutGroup : public TLayoutContainer {
 public:
  using TLayoutContainer::TLayoutContainer;
  TLayoutDirection Direction() const { return direction_; }
  void SetDirection(TLayoutDirection value);
  // For a row (ldHorizontal): its items to the left, centred or to the right (the default).
  TLayoutAlignHorz AlignHorz() const { return alignHorz_; }
  void SetAlignHorz(TLayoutAlignHorz value);

 private:
  TLayoutDirection direction_ = TLayoutDirection::ldVertical;
  TLayoutAlignHorz alignHorz_ = TLayoutAlignHorz::ahRight;
};

enum class TLayoutCaptionPosition { clLeft, clTop };

class TLayoutItem : public TLayoutContainer {
 public:
  using TLayoutContainer::TLayoutContainer;
  TLayoutCaptionPosition CaptionPosition() const { return captionPosition_; }
  void SetCaptionPosition(TLayoutCaptionPosition value);
  // The control the item shows: its first child.
  TControl* Control() const;
  // Where a control narrower than its item sits: centred (the default), or at its left or right.
  TLayoutAlignHorz AlignHorz() const { return alignHorz_; }
  void SetAlignHorz(TLayoutAlignHorz value);
  // Blank pixels before the item's caption and control (the item's left offset).
  int32_t Indent() const { return indent_; }
  void SetIndent(int32_t value);

 private:
  TLayoutCaptionPosition captionPosition_ = TLayoutCaptionPosition::clLeft;
  TLayoutAlignHorz alignHorz_ = TLayoutAlignHorz::ahCenter;
  int32_t indent_ = 0;
};
