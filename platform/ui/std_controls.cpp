/*
 * Implements the standard controls' behaviour. User input (keys, clicks, typed text) passes checks
 * of visibility, enabled state, character case and mask before it changes a control. Each state
 * change calls Changed so the back-end can follow. A button bound to an action takes its caption,
 * hint, enabled and visible state from the action, and registers in the action's client list until
 * it is rebound or destroyed. Mask edits compile a POSIX extended expression anchored to the whole
 * text, and match every proposed text against it in the C locale.
 */
#include "platform/ui/std_controls.h"

#include <locale.h>
#include <regex.h>

#include <algorithm>

#include "platform/base/exceptions.h"
#include "platform/base/text_encoding.h"
#include "platform/ui/actions.h"
#include "platform/ui/form.h"

namespace {

// The C locale for the calling thread while the object lives. There a bracket range of a regular
// expression is the byte values between its ends, so "[a-z]" means the ASCII letters whatever the
// process locale, whose collation would put Czech and other letters inside it.
class ScopedCLocale {
 public:
  // uselocale returns the thread's previous locale, which the destructor restores.
  ScopedCLocale() : previous_(uselocale(CLocale())) {}
  ~ScopedCLocale() { uselocale(previous_); }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  static locale_t CLocale() {
    // Made once and kept for the life of the process, shared by every instance.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
  }
  locale_t previous_;
};

// Upper or lower case of the letters of ASCII, Latin-1 and Latin Extended-A (every letter of
// Czech and its neighbours); other characters stay as they are.
char16_t ToUpperChar(char16_t c) {
  // ASCII cases differ by 32: 'a' (0x61) becomes 'A' (0x41).
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  // Latin-1 lower-case letters sit 32 above their capitals; 0xF7 is the division sign, and 0xFF is
  // left unchanged.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  // In this block capitals are even and small letters odd: 0x10D (č) becomes 0x10C (Č).
  if (c >= 0x100 && c <= 0x137 && (c & 1)) return static_cast<char16_t>(c - 1);
  // Here the pairing flips, so capitals are odd: 0x148 (ň) becomes 0x147 (Ň), and 0x17E (ž)
  // becomes 0x17D (Ž).
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1))
    return static_cast<char16_t>(c - 1);
  // Back to even capitals: 0x159 (ř) becomes 0x158 (Ř), and 0x161 (š) becomes 0x160 (Š).
  if (c >= 0x14A && c <= 0x177 && (c & 1)) return static_cast<char16_t>(c - 1);
  return c;
}

// The mirror of ToUpperChar, range for range.
char16_t ToLowerChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x137 && !(c & 1)) return static_cast<char16_t>(c + 1);
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1))
    return static_cast<char16_t>(c + 1);
  if (c >= 0x14A && c <= 0x177 && !(c & 1)) return static_cast<char16_t>(c + 1);
  return c;
}

// Maps each UTF-16 unit; characters outside the BMP become surrogates that both maps leave
// unchanged.
std::string ConvertCase(const std::string& text, TEditCharCase charCase) {
  if (charCase == TEditCharCase::ecNormal) return text;
  std::u16string wide = Utf8ToUtf16(text);
  for (char16_t& c : wide) c = charCase == TEditCharCase::ecUpperCase ? ToUpperChar(c) : ToLowerChar(c);
  return Utf16ToUtf8(wide);
}

}  // namespace

TPicture TPicture::Filled(int32_t width, int32_t height, uint32_t argb) {
  TPicture picture;
  picture.Width = width;
  picture.Height = height;
  // A negative size gives no pixels, while Width and Height keep the values given, so Empty()
  // reports true.
  picture.Pixels.assign(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), argb);
  return picture;
}

TImageList::TImageList(TComponent* owner, int32_t width, int32_t height)
    : TComponent(owner), width_(width), height_(height) {}

int32_t TImageList::Add(TPicture picture) {
  if (picture.Width != width_ || picture.Height != height_)
    throw Exception("Image list: the picture is not the size of the list");
  images_.push_back(std::move(picture));
  // The new picture is last, so its index is the count minus one.
  return Count() - 1;
}

const TPicture* TImageList::Image(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &images_[static_cast<size_t>(index)];
}

TButton::TButton(TComponent* owner) : TButtonControl(owner) {}

// Unbinding removes this button from the action's client list, so the action keeps no pointer to a
// destroyed button.
TButton::~TButton() { SetAction(nullptr); }

void TButton::SetAction(TAction* action) {
  if (action == action_) return;
  // std::erase removes every entry of this button.
  if (action_) std::erase(action_->clients_, this);
  action_ = action;
  if (action_) action_->clients_.push_back(this);
  Changed();
}

std::string TButton::Caption() const { return action_ ? action_->Caption() : TControl::Caption(); }
std::string TButton::Hint() const { return action_ ? action_->Hint() : TControl::Hint(); }
bool TButton::Enabled() const { return action_ ? action_->Enabled() : TControl::Enabled(); }
bool TButton::Visible() const { return action_ ? action_->Visible() : TControl::Visible(); }

// Null when there is no action, no list or no images; Image also returns null for an index outside
// the list.
const TPicture* TButton::Glyph() const {
  if (!action_ || !action_->ActionList() || !action_->ActionList()->Images()) return nullptr;
  return action_->ActionList()->Images()->Image(action_->ImageIndex());
}

void TButton::SetDefault(bool value) {
  default_ = value;
  Changed();
}

void TButton::SetCancel(bool value) {
  cancel_ = value;
  Changed();
}

void TButton::Click() {
  if (!Showing() || !EffectivelyEnabled()) return;
  // The modal result and form are read before the handler runs, so the result set is the one the
  // button had when clicked.
  TModalResult result = modalResult_;
  TForm* form = ParentForm();
  if (action_)
    action_->Execute();
  else if (OnClick)
    OnClick(this);
  if (result != mrNone && form) form->SetModalResult(result);
}

void TButton::CMDialogKey(TCMDialogKey& message) {
  // Ignored when another control already took the key or when a modifier is held.
  if (message.Result != 0 || (message.KeyData & (kKeyDataAlt | kKeyDataCtrl | kKeyDataShift))) return;
  bool takes = false;
  if (message.CharCode == VK_RETURN) {
    TForm* form = ParentForm();
    TWinControl* active = form ? form->ActiveControl() : nullptr;
    // With focus in an edit, the default button takes Enter; with another button focused, only
    // that focused button does.
    takes = Focused() || (default_ && !dynamic_cast<TButton*>(active));
  } else if (message.CharCode == VK_ESCAPE) {
    takes = cancel_;
  }
  // Result 1 marks the key as taken, so the check at the top makes other buttons skip it.
  if (!takes || !CanFocus()) return;
  message.Result = 1;
  Click();
}

void TButton::KeyDown(uint16_t key, TShiftState) {
  if (key == VK_SPACE) Click();
}

void TCheckBox::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  Changed();
}

void TCheckBox::Toggle() {
  // A hidden or disabled box ignores the toggle; OnClick runs after the new state is set.
  if (!Showing() || !EffectivelyEnabled()) return;
  SetChecked(!checked_);
  if (OnClick) OnClick(this);
}

void TCheckBox::KeyDown(uint16_t key, TShiftState) {
  if (key == VK_SPACE) Toggle();
}

void TRadioButton::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  // A sibling's SetChecked(false) does not walk the siblings again, so the recursion stops one
  // level down.
  if (value && Parent())
    for (TControl* sibling : Parent()->Controls())
      if (auto* radio = dynamic_cast<TRadioButton*>(sibling); radio && radio != this) radio->SetChecked(false);
  Changed();
}

void TRadioButton::KeyDown(uint16_t key, TShiftState) {
  if (key == VK_SPACE && Showing() && EffectivelyEnabled()) SetChecked(true);
}

void TEdit::SetText(std::string text) {
  // An equal text returns early, so Changed and OnChange run only on a real change.
  if (text == text_) return;
  text_ = std::move(text);
  Changed();
  if (OnChange) OnChange(this);
}

void TEdit::SetPasswordChar(char value) {
  passwordChar_ = value;
  Changed();
}

std::string TEdit::DisplayText() const {
  if (passwordChar_ == 0) return text_;
  // One character per code point: "čau" is 4 bytes but shows 3 password characters.
  return std::string(CodePointCount(text_), passwordChar_);
}

bool TEdit::Accepts(const std::string& text) const {
  // A MaxLength of 0 or less means no limit; the count is in code points, not bytes.
  return maxLength_ <= 0 || CodePointCount(text) <= static_cast<size_t>(maxLength_);
}

bool TEdit::UserEdit(const std::string& proposed) {
  if (!Showing() || !EffectivelyEnabled()) return false;
  // The case is converted before checking, so the mask sees the text exactly as it will stand.
  std::string converted = ConvertCase(proposed, charCase_);
  if (!Accepts(converted)) return false;
  SetText(std::move(converted));
  return true;
}

void TEdit::TypeText(const std::string& utf8) {
  // Proposes one UTF-8 character at a time, so a rejected one is dropped and the next is still
  // tried: "a1b" under a letters-only mask gives "ab".
  for (size_t i = 0; i < utf8.size();) {
    const size_t length = Utf8SequenceLength(utf8, i);
    UserEdit(text_ + utf8.substr(i, length));
    i += length;
  }
}

bool TEdit::WantsKey(uint16_t key) const { return key == VK_BACK; }

void TEdit::KeyDown(uint16_t key, TShiftState) {
  if (key != VK_BACK || text_.empty()) return;
  // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for "až" (61
  // C5 BE) end moves from 2 to 1, leaving "a". The shorter text still goes through UserEdit, so a
  // mask can refuse it.
  size_t end = text_.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
  UserEdit(text_.substr(0, end));
}

// The compiled mask, anchored at both ends. It is compiled and matched in the C locale (see
// ScopedCLocale).
struct TMaskEdit::Expression {
  regex_t compiled;
  bool valid = false;
  ~Expression() {
    if (valid) regfree(&compiled);
  }
};

TMaskEdit::TMaskEdit(TComponent* owner) : TEdit(owner) {}

TMaskEdit::~TMaskEdit() = default;

void TMaskEdit::SetMask(TEditMaskKind kind, const std::string& mask) {
  std::unique_ptr<Expression> expression;
  // The standard kind or an empty mask leaves no expression, and every text is accepted.
  if (kind == TEditMaskKind::emkRegExpr && !mask.empty()) {
    auto compiled = std::make_unique<Expression>();
    // The group makes alternation bind to the whole text: "a|b" becomes ^(a|b)$, not ^a or b$.
    std::string anchored = "^(" + mask + ")$";
    ScopedCLocale c;
    // REG_NOSUB suffices, since only whether the text matches is asked.
    int error = regcomp(&compiled->compiled, anchored.c_str(), REG_EXTENDED | REG_NOSUB);
    if (error != 0) {
      char text[256];
      regerror(error, &compiled->compiled, text, sizeof text);
      // Thrown before any member changes, so the previous mask stays in force; valid is still
      // false, so regfree is skipped.
      throw EConvertError("Invalid edit mask \"" + mask + "\": " + text);
    }
    compiled->valid = true;
    expression = std::move(compiled);
  }
  maskKind_ = kind;
  mask_ = mask;
  expression_ = std::move(expression);
}

bool TMaskEdit::Accepts(const std::string& text) const {
  if (!TEdit::Accepts(text)) return false;
  if (!expression_) return true;
  ScopedCLocale c;
  return regexec(&expression_->compiled, text.c_str(), 0, nullptr, 0) == 0;
}

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {}

void TProgressBar::SetPosition(int32_t value) {
  value = std::clamp(value, min_, max_);
  if (value == position_) return;
  position_ = value;
  Changed();
}

void TProgressBar::SetRange(int32_t min, int32_t max) {
  min_ = min;
  // max is raised to min when smaller: SetRange(10, 5) gives 10..10 and clamps the position to 10,
  // keeping min_ <= max_ as std::clamp needs.
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
  Changed();
}

void TProgressBar::SetColors(uint32_t begin, uint32_t end) {
  beginColor_ = begin;
  endColor_ = end;
  Changed();
}

void TImage::SetPicture(TPicture picture) {
  picture_ = std::move(picture);
  Changed();
}

void TLabel::SetWordWrap(bool value) {
  wordWrap_ = value;
  Changed();
}
