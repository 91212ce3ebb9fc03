/*
 * Exercises forms through the headless back-end and THeadlessDriver, which presses keys, types
 * text and clicks as a user would. Most tests build the Dialog fixture, so the expected focus
 * orders follow from its layout: the hidden item and the check box without a tab stop are skipped,
 * and the button row comes last.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "platform/base/exceptions.h"
#include "platform/ui/actions.h"
#include "platform/ui/form.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/layout.h"
#include "platform/ui/screen.h"

namespace {

// A small dialog: two edits and a check box in a layout, a row of OK and Cancel buttons bound
// to actions, and a hidden item with an edit that the focus must pass over.
struct Dialog {
  // Declared first so that it exists before the components below take it as owner; its destructor
  // frees them all.
  TForm form{nullptr};
  TActionList* actions = new TActionList(&form);
  TAction* ok = new TAction(&form, actions);
  TAction* cancel = new TAction(&form, actions);
  TLayoutControl* layout = new TLayoutControl(&form);
  TLayoutItem* nameItem = new TLayoutItem(&form);
  TMaskEdit* name = new TMaskEdit(&form);
  TLayoutItem* passwordItem = new TLayoutItem(&form);
  TEdit* password = new TEdit(&form);
  TLayoutItem* hiddenItem = new TLayoutItem(&form);
  TEdit* hidden = new TEdit(&form);
  TCheckBox* remember = new TCheckBox(&form);
  TLayoutGroup* row = new TLayoutGroup(&form);
  TButton* okButton = new TButton(&form);
  TButton* cancelButton = new TButton(&form);
  std::vector<std::string> executed;

  // The login dialog's user-name edit (letters and digits, at most 32, in capitals), then shown.
  void UseUserNameMask() {
    name->SetMask(TEditMaskKind::emkRegExpr, "[a-zA-Z0-9]{0,32}");
    name->SetCharCase(TEditCharCase::ecUpperCase);
    form.Show();
  }

  Dialog() {
    ok->SetCaption("&OK");
    cancel->SetCaption("&Storno");
    actions->OnExecute = [this](TAction* action, bool&) { executed.push_back(action->Caption()); };
    layout->SetParent(&form);
    for (TLayoutItem* item : {nameItem, passwordItem, hiddenItem}) item->SetParent(layout);
    name->SetParent(nameItem);
    password->SetParent(passwordItem);
    hidden->SetParent(hiddenItem);
    hiddenItem->SetVisible(false);
    remember->SetParent(layout);
    // Not a tab stop, so Tab skips it, though a click still toggles it.
    remember->SetTabStop(false);
    row->SetParent(layout);
    row->SetDirection(TLayoutDirection::ldHorizontal);
    okButton->SetParent(row);
    okButton->SetAction(ok);
    cancelButton->SetParent(row);
    cancelButton->SetAction(cancel);
    cancelButton->SetCancel(true);
    passwordItem->SetCaption("&Heslo:");
  }
};

TEST(FormFocus, TabWalksTheTabStopsInOrderAndWrapsBothWays) {
  TScopedHeadlessBackend backend;
  Dialog d;
  d.form.Show();
  THeadlessDriver user(d.form);
  ASSERT_EQ(d.form.ActiveControl(), d.name) << "showing focuses the first tab stop";
  // Tab skips the hidden item's edit and the check box, then wraps from the cancel button back to
  // the name.
  std::vector<TWinControl*> expected = {d.password, d.okButton, d.cancelButton, d.name};
  for (TWinControl* next : expected) {
    user.Press(VK_TAB);
    EXPECT_EQ(d.form.ActiveControl(), next);
  }
  // From the name, Shift+Tab wraps backward to the last tab stop.
  user.Press(VK_TAB, {.Shift = true});
  EXPECT_EQ(d.form.ActiveControl(), d.cancelButton);

  // Tab order decides, not the order of placing; a disabled control is passed over.
  d.cancelButton->SetTabOrder(0);
  d.password->SetEnabled(false);
  d.form.SetActiveControl(d.name);
  // With the row renumbered to cancel 0 and ok 1, and the password disabled, Tab from the name
  // reaches cancel, then ok.
  user.Press(VK_TAB);
  EXPECT_EQ(d.form.ActiveControl(), d.cancelButton);
  user.Press(VK_TAB);
  EXPECT_EQ(d.form.ActiveControl(), d.okButton);
}

TEST(FormFocus, ControlsThatCannotFocusAreRefused) {
  TScopedHeadlessBackend backend;
  Dialog d;
  // The form is not shown, yet this succeeds, because Showing does not ask the form itself.
  d.form.SetActiveControl(d.password);
  d.form.SetActiveControl(d.hidden);  // inside a hidden item
  EXPECT_EQ(d.form.ActiveControl(), d.password);
  d.form.SetActiveControl(d.layout);  // a container
  EXPECT_EQ(d.form.ActiveControl(), d.password);
  // Disabling the container takes the focus away from everything inside it.
  d.layout->SetEnabled(false);
  d.form.SetActiveControl(d.name);
  EXPECT_EQ(d.form.ActiveControl(), d.password);
  EXPECT_FALSE(d.name->CanFocus());
  TForm other(nullptr);
  other.SetActiveControl(d.name);  // a control of another form
  EXPECT_EQ(other.ActiveControl(), nullptr);
}

TEST(FormFocus, FreeingTheFocusedControlClearsTheFocus) {
  TScopedHeadlessBackend backend;
  Dialog d;
  d.form.SetActiveControl(d.password);
  delete d.passwordItem;  // takes the edit with it only as its parent, not its owner
  // The item's destructor detached the edit, which cleared the focus on it; the edit stays owned
  // by the form.
  EXPECT_EQ(d.form.ActiveControl(), nullptr);
  EXPECT_EQ(d.password->Parent(), nullptr);
}

TEST(FormKeys, EnterAndEscapeReachTheRightButton) {
  TScopedHeadlessBackend backend;
  Dialog d;
  d.form.Show();
  THeadlessDriver user(d.form);

  user.Press(VK_RETURN);  // no default button, focus in an edit: nothing
  EXPECT_TRUE(d.executed.empty());
  // The default button claims Enter through the broadcast once the focused edit leaves it
  // unclaimed.
  d.okButton->SetDefault(true);
  user.Press(VK_RETURN);
  EXPECT_EQ(d.executed, std::vector<std::string>{"&OK"});
  d.form.SetActiveControl(d.cancelButton);  // a focused button wins over the default one
  user.Press(VK_RETURN);
  // Esc goes to the cancel button wherever the focus is.
  user.Press(VK_ESCAPE);
  EXPECT_EQ(d.executed, (std::vector<std::string>{"&OK", "&Storno", "&Storno"}));
  // Space is not a dialog key: it reaches the focused cancel button directly and runs its action a
  // third time.
  user.Press(VK_SPACE);
  EXPECT_EQ(d.executed.size(), 4u);

  d.cancel->OnUpdate = [](TAction* action) { action->SetEnabled(false); };
  // The list's update leaves handled false, so the action's own OnUpdate runs and disables it;
  // after the idle pass the button follows.
  d.actions->OnUpdate = [](TAction*, bool& handled) { handled = false; };
  user.Idle();
  EXPECT_FALSE(d.cancelButton->Enabled());
  d.form.SetActiveControl(d.name);
  user.Press(VK_ESCAPE);  // a disabled cancel button does nothing
  EXPECT_EQ(d.executed.size(), 4u);
}

TEST(FormKeys, AltWithAMnemonicClicksOrFocuses) {
  TScopedHeadlessBackend backend;
  Dialog d;
  d.form.Show();
  THeadlessDriver user(d.form);
  // Alt+S matches the button's caption taken from its action: the button is focused, then clicked.
  user.Press('S', {.Alt = true});
  EXPECT_EQ(d.executed, std::vector<std::string>{"&Storno"});
  EXPECT_EQ(d.form.ActiveControl(), d.cancelButton);
  user.Press('H', {.Alt = true});  // the item's caption focuses its control
  EXPECT_EQ(d.form.ActiveControl(), d.password);
  // No control has the letter X, so the focus stays.
  user.Press('X', {.Alt = true});
  EXPECT_EQ(d.form.ActiveControl(), d.password);
  EXPECT_EQ(StripMnemonic("&Storno && víc"), "Storno & víc");
  EXPECT_EQ(MnemonicOf("a&&b&c"), 'C');
  EXPECT_EQ(MnemonicOf("bez"), 0);
}

// The mask's ranges are ASCII in every process locale: Qt sets the user's locale, whose
// collation would otherwise put Czech and other letters inside [a-z].
TEST(Edits, MaskRangesMeanAsciiInEveryLocale) {
  // Copied, because the pointer setlocale returns may be overwritten by the calls below.
  const std::string original = std::setlocale(LC_ALL, nullptr);
  struct Case {
    const char* typed;
    const char* text;
  } cases[] = {
      {"novák1", "NOVK1"}, {"Šárka", "RKA"}, {"čeněk", "ENK"}, {"müller", "MLLER"},
      {"straße", "STRAE"}, {"øre", "RE"},    {"ｚ9", "9"},    {"Zz09", "ZZ09"},
  };
  int tried = 0;
  // Locales that cannot be set are skipped; a fresh back-end and dialog are built for each one
  // that can.
  for (const char* locale : {"C", "C.UTF-8", "cs_CZ.UTF-8", "cs_CZ.ISO-8859-2"}) {
    if (!std::setlocale(LC_ALL, locale)) {
      std::printf("locale %s is not installed here (scripts/install-deps.sh makes it)\n", locale);
      continue;
    }
    ++tried;
    TScopedHeadlessBackend backend;
    Dialog d;
    d.UseUserNameMask();
    THeadlessDriver user(d.form);
    for (const Case& c : cases) {
      d.name->SetText("");
      user.Type(c.typed);
      // Each non-ASCII character is dropped: "Šárka" keeps only r, k and a, upper-cased to "RKA".
      EXPECT_EQ(d.name->Text(), c.text) << "typed " << c.typed << " in " << locale;
    }
  }
  std::setlocale(LC_ALL, original.c_str());
  // At least two locales must have run, so the loop cannot pass with nothing checked.
  EXPECT_GE(tried, 2) << "neither C nor C.UTF-8 could be set";
}

TEST(Edits, MaskCaseAndLengthApplyToWhatTheUserTypes) {
  TScopedHeadlessBackend backend;
  Dialog d;
  d.UseUserNameMask();
  THeadlessDriver user(d.form);
  struct Case {
    const char* typed;
    const char* text;
  } cases[] = {
      {"user1", "USER1"},
      {"a b-c.d", "ABCD"},
      {"žluť9", "LU9"},
      {"abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
  };
  // Each typed character is checked on its own: spaces and punctuation are dropped, and the
  // 36-character input stops at 32, the 26 letters and 012345.
  for (const Case& c : cases) {
    d.name->SetText("");
    user.Type(c.typed);
    EXPECT_EQ(d.name->Text(), c.text) << "typed " << c.typed;
  }
  // Backspace takes the last character, leaving 31.
  user.Press(VK_BACK);
  EXPECT_EQ(d.name->Text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
  // A whole edit that breaks the mask is refused.
  EXPECT_FALSE(d.name->UserEdit("AB CD"));
  d.name->SetText("set by program");  // the program is not checked
  EXPECT_EQ(d.name->Text(), "set by program");
  // An invalid expression throws when the mask is set, not when text is typed.
  EXPECT_THROW(d.name->SetMask(TEditMaskKind::emkRegExpr, "[a-"), EConvertError);

  d.password->SetCharCase(TEditCharCase::ecUpperCase);
  d.password->SetMaxLength(3);
  d.password->SetPasswordChar('*');
  d.form.SetActiveControl(d.password);
  // Upper case applies to Czech letters too, and MaxLength counts characters: "ČŠŽ" is three
  // characters but six UTF-8 bytes, and the x is refused.
  user.Type("čšžx");
  EXPECT_EQ(d.password->Text(), "ČŠŽ");
  // DisplayText shows one password character for each character of the text.
  EXPECT_EQ(d.password->DisplayText(), "***");
  user.Press(VK_BACK);
  EXPECT_EQ(d.password->Text(), "ČŠ");
  d.password->SetEnabled(false);  // a disabled edit takes nothing
  user.Type("a");
  EXPECT_EQ(d.password->Text(), "ČŠ");
}

TEST(Actions, ButtonsFollowTheirActionAndTheListDecidesFirst) {
  TScopedHeadlessBackend backend;
  Dialog d;
  d.form.Show();
  THeadlessDriver user(d.form);
  std::vector<std::string> own;
  d.ok->OnExecute = [&](TAction*) { own.push_back("ok"); };
  d.ok->SetHint("Potvrdit");
  EXPECT_EQ(d.okButton->Caption(), "&OK");
  EXPECT_EQ(d.okButton->Hint(), "Potvrdit");

  user.Click(*d.okButton);  // the list handles it: the action's own handler does not run
  EXPECT_EQ(d.executed.size(), 1u);
  EXPECT_TRUE(own.empty());
  // Once the list leaves handled false, the action's own OnExecute runs.
  d.actions->OnExecute = [](TAction*, bool& handled) { handled = false; };
  user.Click(*d.okButton);
  EXPECT_EQ(own.size(), 1u);

  // A disabled action disables its button, which then ignores the click, and Execute answers
  // false.
  d.ok->SetEnabled(false);
  EXPECT_FALSE(d.okButton->Enabled());
  user.Click(*d.okButton);
  EXPECT_EQ(own.size(), 1u);
  EXPECT_FALSE(d.ok->Execute());

  d.okButton->SetAction(nullptr);  // back to the button's own state
  EXPECT_TRUE(d.okButton->Enabled());
  EXPECT_EQ(d.okButton->Caption(), "");
  d.okButton->SetAction(d.ok);
  delete d.ok;  // an action that goes leaves its buttons unbound
  EXPECT_EQ(d.okButton->Action(), nullptr);
  // The click goes to a button that no longer has an action bound.
  user.Click(*d.okButton);

  user.Click(*d.remember);  // a check box without tab stop still toggles on a click
  EXPECT_TRUE(d.remember->Checked());
}

TEST(FormLifecycle, CloseAndModalResult) {
  TScopedHeadlessBackend backend;
  Dialog d;
  int closedMain = 0;
  TForm::SetMainFormClosedHandler([&](TForm&) { ++closedMain; });
  bool allow = false;
  d.form.OnCloseQuery = [&](TForm*, bool& canClose) { canClose = allow; };
  d.form.Show();
  EXPECT_EQ(backend->VisibleForms, std::vector<TForm*>{&d.form});
  THeadlessDriver user(d.form);
  // The close query says no, so the form stays shown.
  user.CloseByTitleBar();
  EXPECT_TRUE(d.form.Shown());
  allow = true;
  d.form.SetIsMainForm(true);
  user.CloseByTitleBar();
  EXPECT_FALSE(d.form.Shown());
  EXPECT_TRUE(backend->VisibleForms.empty());
  EXPECT_EQ(closedMain, 1);
  // No longer the main form, so the modal closes below do not reach the counter.
  d.form.SetIsMainForm(false);

  d.okButton->SetModalResult(mrOk);
  // OnModal runs inside RunModal; clicking the button whose ModalResult is mrOk makes ShowModal
  // answer mrOk.
  backend->OnModal = [&](TForm& form) {
    EXPECT_TRUE(form.Shown());
    THeadlessDriver(form).Click(*d.okButton);
  };
  EXPECT_EQ(d.form.ShowModal(), mrOk);
  EXPECT_FALSE(d.form.Shown());
  // Closing by the title bar with no result set answers mrCancel.
  backend->OnModal = [](TForm& form) { THeadlessDriver(form).CloseByTitleBar(); };
  EXPECT_EQ(d.form.ShowModal(), mrCancel);
  EXPECT_EQ(closedMain, 1);
  // Cleared because the handler captures closedMain by reference and would outlive it.
  TForm::SetMainFormClosedHandler(nullptr);
}

TEST(ScreenAndBackend, CursorAndMessageBoxesGoThroughTheBackend) {
  TScopedHeadlessBackend backend;
  Screen().SetCursor(crSQLWait);
  // The repeated cursor is not passed on; only changes reach the back-end.
  Screen().SetCursor(crSQLWait);
  Screen().SetCursor(crDefault);
  EXPECT_EQ(backend->Cursors, (std::vector<TCursor>{crSQLWait, crDefault}));
  backend->Answers = {IDNO};
  EXPECT_EQ(WidgetBackend().MessageBox("Opravdu?", "Varnex", MB_YESNO), IDNO);
  // The queued answer is used up, and the headless back-end then answers IDYES.
  EXPECT_EQ(WidgetBackend().MessageBox("Opravdu?", "Varnex", MB_YESNO), IDYES);
  ASSERT_EQ(backend->MessageBoxes.size(), 2u);
  EXPECT_EQ(backend->MessageBoxes[0].Text, "Opravdu?");
}

}  // namespace
