/*
 * Checks the screen-resolution helpers against worked pixel counts. It covers button sizes and
 * SetButtonSize bounds at four resolutions, and ScaleToScreenDPI at zero, negative and 32-bit
 * overflowing lengths. It also covers SetButtonsSize on an empty and a two-item list, and the
 * application default font. The pixels per inch is global screen state that the fixture tests
 * change, so TearDown puts it back to 96 for the tests that follow.
 */
#include "common/high_dpi.h"

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"

namespace {

class ScreenResolution : public ::testing::Test {
 protected:
  void TearDown() override { Screen().SetPixelsPerInch(96); }
  TScopedHeadlessBackend backend;
};

TEST_F(ScreenResolution, ButtonSizesFollowThePixelsPerInch) {
  struct Case {
    // width12 and height12 come from the already scaled size, not the raw one: at 120 ppi 106 *
    // 1.2 = 127.2 gives 127 and 44 * 1.2 = 52.8 gives 53.
    int32_t ppi, width, height, width12, height12;
  } cases[] = {
      {96, 85, 35, 102, 42},
      {120, 106, 44, 127, 53},
      {144, 128, 52, 154, 62},  // 127.5 and 52.5 round to the even neighbour
      {192, 170, 70, 204, 84},
  };
  for (const Case& c : cases) {
    Screen().SetPixelsPerInch(c.ppi);
    TButton button(nullptr);
    // A position other than zero shows that SetButtonSize keeps left and top and returns them with
    // the new width and height added.
    button.SetLeft(7);
    button.SetTop(3);
    EXPECT_EQ(ScaledButtonWidth(), c.width) << c.ppi;
    EXPECT_EQ(ScaledButtonHeight(), c.height) << c.ppi;
    EXPECT_EQ(SetButtonSize(button, 1.2), (TRect{7, 3, 7 + c.width12, 3 + c.height12})) << c.ppi;
  }
}

TEST_F(ScreenResolution, ScalingOfZeroNegativeAndHugeLengths) {
  for (int32_t ppi : {96, 120, 144}) {
    Screen().SetPixelsPerInch(ppi);
    EXPECT_EQ(ScaleToScreenDPI(0), 0);
  }
  Screen().SetPixelsPerInch(144);
  EXPECT_EQ(ScaleToScreenDPI(-85), -128);  // -127.5 to the even -128
  EXPECT_EQ(ScaleToScreenDPI(-35), -52);
  Screen().SetPixelsPerInch(96);
  // The product is a 32-bit one: 2^25 * 96 wraps round to a negative number.
  EXPECT_EQ(ScaleToScreenDPI(1 << 25), -11184811);  // -1073741824 / 96
}

TEST_F(ScreenResolution, SetButtonsSizeSizesEveryControlInOrder) {
  Screen().SetPixelsPerInch(120);
  TButton first(nullptr), second(nullptr);
  // first is checked afterwards to show that the empty list applied no size to anything.
  SetButtonsSize({}, 1.2);  // nothing to do
  EXPECT_FALSE(first.HasExplicitSize());
  SetButtonsSize({&first, &second}, 1.2);
  for (TButton* button : {&first, &second}) {
    // 127 and 53 are the 120 ppi button size 106 by 44 times 1.2, the same values as the 120 row
    // of the first test's table.
    EXPECT_EQ(button->Width(), 127);
    EXPECT_EQ(button->Height(), 53);
  }
}

// A plain TEST without the fixture, since only the application font changes; the second call shows
// both name and size are overwritten.
TEST(ApplicationFont, SetApplicationDefaultFontSetsNameAndSize) {
  SetApplicationDefaultFont("Segoe UI", 9);
  EXPECT_EQ(Application()->DefaultFont.Name, "Segoe UI");
  EXPECT_EQ(Application()->DefaultFont.Size, 9);
  SetApplicationDefaultFont("Tahoma", 8);
  EXPECT_EQ(Application()->DefaultFont.Name, "Tahoma");
  EXPECT_EQ(Application()->DefaultFont.Size, 8);
}

}  // namespace
