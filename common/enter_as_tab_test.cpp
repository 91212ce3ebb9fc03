#include "common/enter_as_tab.h"

#include <gtest/gtest.h>

#include "platform/ui/actions.h"
#include "platform/ui/form.h"
#include "platform/ui/headless_backend.h"

namespace {

// An edit, a check box, a radio button, another edit and a default button; Enter-as-Tab is
// installed last, as forms do in their creation.
struct EnterForm {
  TScopedHeadlessBackend backend;
  TForm form{nullptr};
  TEdit* first = new TEdit(&form);
  TCheckBox* box = new TCheckBox(&form);
  TRadioButton* radio = new TRadioButton(&form);
  TEdit* second = new TEdit(&form);
  TButton* ok = new TButton(&form);
  int clicks = 0;
  std::vector<TWinControl*> asked;
  std::function<void(TWinControl*, bool&)> decide;

  EnterForm() {
    for (TWinControl* c : std::initializer_list<TWinControl*>{first, box, radio, second, ok}) c->SetParent(&form);
    ok->SetDefault(true);
    ok->OnClick = [this](TComponent*) { ++clicks; };
    InstallEnterAsTab(form, [this](THDBEnterAsTab*, TWinControl* control, bool& handled) {
      asked.push_back(control);
      if (decide) decide(control, handled);
    });
    form.Show();
  }
  void Enter() { THeadlessDriver(form).Press(VK_RETURN); }
};

TEST(EnterAsTab, EnterInAnEditMovesTheFocusAndNeverClicksTheDefaultButton) {
  EnterForm f;
  ASSERT_EQ(f.form.ActiveControl(), f.first);
  f.Enter();
  EXPECT_EQ(f.form.ActiveControl(), f.box);
  f.form.SetActiveControl(f.second);
  f.Enter();
  EXPECT_EQ(f.form.ActiveControl(), f.ok);
  EXPECT_EQ(f.clicks, 0);
  EXPECT_EQ(f.asked, (std::vector<TWinControl*>{f.first, f.second}));
}

TEST(EnterAsTab, ButtonControlsKeepEnter) {
  EnterForm f;
  for (TWinControl* control : std::initializer_list<TWinControl*>{f.box, f.radio, f.ok}) {
    f.form.SetActiveControl(control);
    f.Enter();
    EXPECT_EQ(f.form.ActiveControl(), control) << "focus stays";
  }
  // On the check box and radio button Enter goes on to the default button, on the button itself
  // it clicks that button: three clicks of the one default button.
  EXPECT_EQ(f.clicks, 3);
}

TEST(EnterAsTab, TheCallbackDecides) {
  EnterForm f;
  f.decide = [&](TWinControl* control, bool& handled) {
    if (control == f.second) handled = true;  // keep Enter here
    if (control == f.ok) handled = false;     // Tab even on a button
  };
  f.form.SetActiveControl(f.second);
  f.Enter();
  EXPECT_EQ(f.form.ActiveControl(), f.second);
  EXPECT_EQ(f.clicks, 1) << "Enter went on to the default button";
  f.form.SetActiveControl(f.ok);
  f.Enter();
  EXPECT_EQ(f.form.ActiveControl(), f.first) << "Tab from the last control wraps round";
  EXPECT_EQ(f.clicks, 1);
}

TEST(EnterAsTab, WithoutAFocusedControlEnterActsAsTab) {
  EnterForm f;
  f.form.SetActiveControl(nullptr);
  f.Enter();
  EXPECT_EQ(f.asked, std::vector<TWinControl*>{nullptr});
  EXPECT_EQ(f.form.ActiveControl(), f.first);
  EXPECT_EQ(f.clicks, 0);

  THDBEnterAsTab bare(nullptr);  // no callback: the default answer
  EXPECT_FALSE(bare.EnterHandled(nullptr));
  EXPECT_FALSE(bare.EnterHandled(f.first));
  EXPECT_TRUE(bare.EnterHandled(f.radio));
  TCMDialogKey other;
  other.CharCode = VK_ESCAPE;
  bare.CMDialogKey(other);
  EXPECT_EQ(other.Result, 0);
}

}  // namespace
