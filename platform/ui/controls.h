#pragma once
// The control tree of the forms: components owned by components, controls placed in windowed
// parents. The model holds every property and all behaviour; a widget back-end only shows it
// (platform/ui/widget_backend.h) and feeds input back through the form (platform/ui/form.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TForm;
class TWinControl;
class TAction;

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

// Virtual key codes the forms react to.
constexpr uint16_t VK_BACK = 8;
constexpr uint16_t VK_TAB = 9;
constexpr uint16_t VK_RETURN = 13;
constexpr uint16_t VK_ESCAPE = 27;
constexpr uint16_t VK_SPACE = 32;

struct TShiftState {
  bool Shift = false, Alt = false, Ctrl = false;
  bool Empty() const { return !Shift && !Alt && !Ctrl; }
};

// The dialog-key message a form broadcasts to its controls for keys that the focused control
// does not claim (Tab, Enter, Esc). A control that takes the key sets Result to non-zero, which
// ends the broadcast. KeyData carries the modifiers (the kKeyData* bits); 0 means none.
constexpr uint32_t CM_DIALOGKEY = 0xB005;
constexpr int32_t kKeyDataShift = 0x1;
constexpr int32_t kKeyDataAlt = 0x2;
constexpr int32_t kKeyDataCtrl = 0x4;
struct TCMDialogKey {
  uint16_t CharCode = 0;
  int32_t KeyData = 0;
  intptr_t Result = 0;
};

// Owns the components created with it as owner and frees them (children first, newest first).
class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::vector<TComponent*>& Components() const { return components_; }
  TComponent* FindComponent(const std::string& name) const;

 protected:
  // Frees the owned components now (newest first); a form does this before it takes itself
  // apart, so that its controls go while it is still whole.
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<TComponent*> components_;
};

// A control's own font; an empty name or a size of 0 takes the form's name or size.
struct TControlFont {
  std::string Name;
  int32_t Size = 0;  // points
  bool Bold = false;
  uint32_t Color = 0;  // 0xRRGGBB
  bool operator==(const TControlFont&) const = default;
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);
  // The form at the top of the parent chain, or null.
  TForm* ParentForm() const;

  // Captions may carry an "&" before the mnemonic letter; "&&" is a literal ampersand.
  virtual std::string Caption() const { return caption_; }
  void SetCaption(std::string caption);
  virtual std::string Hint() const { return hint_; }
  void SetHint(std::string hint);
  virtual bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  virtual bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Visible here and in every parent up to the form (the form itself need not be shown).
  bool Showing() const;
  // Enabled here and in every parent up to the form.
  bool EffectivelyEnabled() const;

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetLeft(int32_t value);
  void SetTop(int32_t value);
  void SetWidth(int32_t value);
  void SetHeight(int32_t value);
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  // True once Width or Height was set explicitly; a back-end then keeps that size.
  bool HasExplicitSize() const { return explicitSize_; }

  // The font of the control's text (a layout item's: its caption); the form's by default.
  const TControlFont& Font() const { return font_; }
  void SetFont(TControlFont font);

  // Dialog-key handler; the default takes no key.
  virtual void CMDialogKey(TCMDialogKey& message);

  // Tells the form's back-end that something visible about this control changed.
  void Changed();

 private:
  friend class TWinControl;
  TWinControl* parent_ = nullptr;
  std::string caption_, hint_;
  TControlFont font_;
  bool visible_ = true, enabled_ = true, explicitSize_ = false;
  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

// A control that can hold the focus and contain other controls.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // Children in the order they were placed.
  const std::vector<TControl*>& Controls() const { return controls_; }
  // Windowed children sorted by tab order.
  std::vector<TWinControl*> TabList() const;

  int32_t TabOrder() const { return tabOrder_; }
  void SetTabOrder(int32_t value);
  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool value) { tabStop_ = value; }
  // Containers pass the focus on to their children instead of taking it.
  virtual bool IsContainer() const { return false; }

  bool CanFocus() const;
  bool Focused() const;
  // Makes this the active control of its form; a control that cannot take the focus is ignored.
  void SetFocus();

  // Sends the dialog key to the children that are not windowed controls first, then to the
  // windowed ones in the order they were placed (each passing it on to its own children), until
  // one sets a result.
  void Broadcast(TCMDialogKey& message);
  void CMDialogKey(TCMDialogKey& message) override;

  // Keys the control consumes itself when focused (an editor wants Backspace; a multi-line
  // editor would want Enter). Keys it does not want go to the form's dialog-key handling.
  virtual bool WantsKey(uint16_t key) const;
  virtual void KeyDown(uint16_t key, TShiftState shift);

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
  int32_t tabOrder_ = 0;
  bool tabStop_ = true;
};

// Push buttons, check boxes and radio buttons.
class TButtonControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

std::string StripMnemonic(const std::string& caption);
// The mnemonic letter in upper case, or 0.
char MnemonicOf(const std::string& caption);
