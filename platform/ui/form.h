#pragma once
// A top-level window: caption, border, position, the active control, keyboard handling (Tab
// order, Enter and Esc through the dialog-key broadcast, Alt+mnemonic), modal result and close.

#include <functional>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/std_controls.h"

enum class TFormBorderStyle { bsSizeable, bsDialog, bsSingle, bsNone };
enum class TPosition { poDesigned, poScreenCenter };
enum class TCloseAction { caNone, caHide, caFree };

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value) { borderStyle_ = value; }
  // Whether the title bar carries the system buttons (close, minimise, maximise). A close request
  // that reaches a form without them still goes through Close.
  bool SystemButtons() const { return systemButtons_; }
  void SetSystemButtons(bool value) { systemButtons_ = value; }
  int32_t BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int32_t value) { borderWidth_ = value; }
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value) { showHint_ = value; }
  // Sized to its content by the back-end.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool IsContainer() const override { return true; }

  // The control with the focus, or null.
  TWinControl* ActiveControl() const { return activeControl_; }
  // Null clears the focus; a control that cannot take the focus is ignored.
  void SetActiveControl(TWinControl* control);
  // The next (or previous) focusable control in tab order after `current`, wrapping around;
  // with checkTabStop only controls with TabStop. Null when there is none.
  TWinControl* FindNextControl(TWinControl* current, bool forward, bool checkTabStop) const;
  void SelectNext(TWinControl* current, bool forward, bool checkTabStop);

  // A key pressed while the form is active: the focused control gets it when it wants it,
  // otherwise the dialog-key message goes to the form (Alt with a letter looks for a mnemonic).
  void KeyDown(uint16_t key, TShiftState shift) override;
  // The broadcast, then the form's own keys: Tab and Shift+Tab move the focus.
  void CMDialogKey(TCMDialogKey& message) override;

  bool Visible() const override { return shown_; }
  bool Shown() const { return shown_; }
  void Show();
  // Shows the form and waits until its ModalResult is set (the back-end runs the wait).
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  // Setting a result other than mrNone ends a modal wait.
  void SetModalResult(TModalResult value);
  // OnCloseQuery, then OnClose; the form is hidden unless the answer was caNone. Closing the
  // application's main form ends the application.
  void Close();

  // Runs every action list of the form through its updates (the back-end calls this when the
  // application is idle, the headless driver after every input).
  void UpdateActions();

  std::function<void(TForm* sender, bool& canClose)> OnCloseQuery;
  std::function<void(TForm* sender, TCloseAction& action)> OnClose;
  std::function<void(TForm* sender)> OnShow;

  // Set by the code that makes this form the application's main form.
  bool IsMainForm() const { return isMainForm_; }
  void SetIsMainForm(bool value) { isMainForm_ = value; }
  // What closing a main form does (platform/ui/forms_application.h ends the application).
  static void SetMainFormClosedHandler(std::function<void(TForm&)> handler);

 private:
  bool FindMnemonic(char letter);
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  int32_t borderWidth_ = 0;
  TPosition position_ = TPosition::poDesigned;
  bool showHint_ = false, autoSize_ = false, shown_ = false, isMainForm_ = false;
  bool inModal_ = false;
  bool systemButtons_ = true;
  TWinControl* activeControl_ = nullptr;
  TModalResult modalResult_ = mrNone;
};
