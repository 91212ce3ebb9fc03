/*
 * Tells the back-end only when the cursor really changes; Screen() is one object made on first
 * use.
 */
#include "platform/ui/screen.h"

#include "platform/ui/widget_backend.h"

void TScreen::SetCursor(TCursor value) {
  if (value == cursor_) return;
  cursor_ = value;
  WidgetBackend().CursorChanged(value);
}

TScreen& Screen() {
  static TScreen screen;
  return screen;
}
