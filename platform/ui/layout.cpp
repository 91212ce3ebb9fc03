/*
 * Each setter stores its value before calling Changed, so whatever Changed reaches reads the new
 * value.
 */
#include "platform/ui/layout.h"

TLayoutContainer::TLayoutContainer(TComponent* owner) : TWinControl(owner) { SetTabStop(false); }

void TLayoutGroup::SetDirection(TLayoutDirection value) {
  direction_ = value;
  Changed();
}

void TLayoutGroup::SetAlignHorz(TLayoutAlignHorz value) {
  alignHorz_ = value;
  Changed();
}

void TLayoutItem::SetCaptionPosition(TLayoutCaptionPosition value) {
  captionPosition_ = value;
  Changed();
}

void TLayoutItem::SetAlignHorz(TLayoutAlignHorz value) {
  alignHorz_ = value;
  Changed();
}

void TLayoutItem::SetIndent(int32_t value) {
  indent_ = value;
  Changed();
}

// An item with no child gives null, so front() is never called on an empty list.
TControl* TLayoutItem::Control() const { return Controls().empty() ? nullptr : Controls().front(); }
