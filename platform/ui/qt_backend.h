#pragma once
// The Qt 6 Widgets back-end: every shown form gets a window built from its control tree; the
// window follows the model's changes and hands the user's input back to the model (keys that
// move the focus or confirm go through the form's dialog-key handling, edits propose their
// text, clicks click). The application object's message loop runs inside Qt's event loop.

#include <map>
#include <memory>
#include <string>

#include "platform/ui/widget_backend.h"

class QApplication;
class QWidget;

class TQtBackend : public IWidgetBackend {
 public:
  // Needs a QApplication; reads the screen's pixels per inch and installs itself.
  TQtBackend();
  ~TQtBackend() override;

  void FormShown(TForm& form) override;
  void FormHidden(TForm& form) override;
  void FormDestroyed(TForm& form) override;
  void ControlChanged(TControl& control) override;
  void FocusChanged(TForm& form) override;
  void CursorChanged(TCursor cursor) override;
  // On the offscreen platform the box is written to the error output and answered with its
  // first button.
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  void RunModal(TForm& form) override;
  void ActivateForm(TForm& form) override;
  // At most every 16 ms (a screen's refresh); calls in between return at once.
  void ProcessEvents() override;

  // Brings the form's window up to date at once (normally done when Qt is next idle).
  void SyncNow(TForm& form);
  // Renders the shown form's window into a PNG file; false when it is not shown or the file
  // cannot be written.
  bool SaveScreenshot(TForm& form, const std::string& pngPath);
  // The widget that shows the control in the form's window (a layout item's: the widget that
  // holds its caption and control); null when the form has no window or the control no widget.
  QWidget* WidgetOf(TForm& form, TControl& control);

  class FormView;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs Qt's event loop with the application object's loop inside it (its descriptors, timers
// and queued messages) until the application terminates; returns its ExitCode.
int RunApplicationInQt();
