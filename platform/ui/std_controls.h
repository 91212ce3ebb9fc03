#pragma once
// The standard controls of the forms: buttons, check boxes, edits (with password character,
// regular-expression mask and character case), labels, progress bar, image and image list.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

class TAction;
class TImageList;

using TNotifyEvent = std::function<void(TComponent* sender)>;

enum TModalResult : int32_t {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
};

// A 32-bit ARGB picture (0xAARRGGBB), rows top to bottom.
struct TPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  static TPicture Filled(int32_t width, int32_t height, uint32_t argb);
};

class TImageList : public TComponent {
 public:
  TImageList(TComponent* owner, int32_t width, int32_t height);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Adds a picture of the list's size and returns its index.
  int32_t Add(TPicture picture);
  int32_t Count() const { return static_cast<int32_t>(images_.size()); }
  // The picture at the index, or null for an index outside the list.
  const TPicture* Image(int32_t index) const;

 private:
  int32_t width_, height_;
  std::vector<TPicture> images_;
};

// A push button, optionally bound to an action whose caption, hint, enabled and visible state
// it shows and which it executes when clicked.
class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* owner);
  ~TButton() override;

  TAction* Action() const { return action_; }
  void SetAction(TAction* action);
  std::string Caption() const override;
  std::string Hint() const override;
  bool Enabled() const override;
  bool Visible() const override;
  // The picture the button shows: its action's image, if any.
  const TPicture* Glyph() const;

  // Enter clicks the default button unless another button has the focus.
  bool Default() const { return default_; }
  void SetDefault(bool value);
  // Esc clicks the cancel button.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value);
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }

  TNotifyEvent OnClick;
  // Runs the action (or OnClick) and sets the form's modal result when it is not mrNone.
  // Nothing happens when the button is disabled or hidden.
  virtual void Click();

  void CMDialogKey(TCMDialogKey& message) override;
  void KeyDown(uint16_t key, TShiftState shift) override;

 private:
  friend class TAction;
  TAction* action_ = nullptr;
  bool default_ = false, cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

class TCheckBox : public TButtonControl {
 public:
  using TButtonControl::TButtonControl;
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  TNotifyEvent OnClick;
  // Toggles the box when it is enabled and visible.
  void Toggle();
  void KeyDown(uint16_t key, TShiftState shift) override;

 private:
  bool checked_ = false;
};

class TRadioButton : public TButtonControl {
 public:
  using TButtonControl::TButtonControl;
  bool Checked() const { return checked_; }
  // Checking one radio button unchecks its siblings.
  void SetChecked(bool value);
  void KeyDown(uint16_t key, TShiftState shift) override;

 private:
  bool checked_ = false;
};

enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };

// A single-line text edit. The text is UTF-8.
class TEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;

  const std::string& Text() const { return text_; }
  // Sets the text as the program does: neither mask nor character case applies.
  void SetText(std::string text);
  // 0 shows the text; any other character is shown once for every character of the text.
  char PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char value);
  TEditCharCase CharCase() const { return charCase_; }
  void SetCharCase(TEditCharCase value) { charCase_ = value; }
  int32_t MaxLength() const { return maxLength_; }
  void SetMaxLength(int32_t value) { maxLength_ = value; }
  // The text shown to the user (password characters instead of the text).
  std::string DisplayText() const;

  // A change the user makes: the proposed whole text is case-converted and checked; when it is
  // accepted it becomes the text and true is returned, otherwise the text stays as it was.
  bool UserEdit(const std::string& proposed);
  // Typing at the end of the text, one character at a time; rejected characters are dropped.
  void TypeText(const std::string& utf8);
  void KeyDown(uint16_t key, TShiftState shift) override;
  bool WantsKey(uint16_t key) const override;

  TNotifyEvent OnChange;

 protected:
  // Whether a case-converted text may stand in the edit.
  virtual bool Accepts(const std::string& text) const;

 private:
  std::string text_;
  char passwordChar_ = 0;
  TEditCharCase charCase_ = TEditCharCase::ecNormal;
  int32_t maxLength_ = 0;
};

enum class TEditMaskKind { emkStandard, emkRegExpr };

// An edit whose text must match a mask. With the regular-expression kind the whole text must
// match the expression (POSIX extended syntax, compared byte by byte, so a range such as [a-z] is
// the ASCII letters whatever the process locale) at every step, so the mask
// has to accept every prefix of the texts it is meant for, as "[a-zA-Z0-9]{0,32}" does.
class TMaskEdit : public TEdit {
 public:
  explicit TMaskEdit(TComponent* owner);
  ~TMaskEdit() override;
  TEditMaskKind MaskKind() const { return maskKind_; }
  const std::string& EditMask() const { return mask_; }
  // Raises EConvertError for an expression that does not compile.
  void SetMask(TEditMaskKind kind, const std::string& mask);

 protected:
  bool Accepts(const std::string& text) const override;

 private:
  struct Expression;
  TEditMaskKind maskKind_ = TEditMaskKind::emkStandard;
  std::string mask_;
  std::unique_ptr<Expression> expression_;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;
  // Breaks the caption into lines within the label's width.
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);

 private:
  bool wordWrap_ = false;
};

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);
  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  int32_t Position() const { return position_; }
  // Clamped to Min..Max.
  void SetPosition(int32_t value);
  void SetRange(int32_t min, int32_t max);
  // The bar's colours from start to end (0xRRGGBB).
  uint32_t BeginColor() const { return beginColor_; }
  uint32_t EndColor() const { return endColor_; }
  void SetColors(uint32_t begin, uint32_t end);

 private:
  int32_t min_ = 0, max_ = 100, position_ = 0;
  uint32_t beginColor_ = 0x00FFFF, endColor_ = 0x000080;
};

class TImage : public TControl {
 public:
  using TControl::TControl;
  const TPicture& Picture() const { return picture_; }
  void SetPicture(TPicture picture);

 private:
  TPicture picture_;
};
