/*
 * Sizes buttons for the screen's DPI: lengths meant for 96 pixels per inch are scaled to the
 * screen's pixels per inch with half-even rounding. Button sizes derive from an 85 by 35 base
 * times a factor.
 */
#include "common/high_dpi.h"

#include <cmath>

#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace {

// Rounds to the nearest integer, ties to the even neighbour (the default rounding mode).
int32_t RoundHalfEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

}  // namespace

void SetApplicationDefaultFont(const std::string& fontName, int32_t sizeInPoints) {
  Application()->DefaultFont.Name = fontName;
  Application()->DefaultFont.Size = sizeInPoints;
}

int32_t ScaleToScreenDPI(int32_t length) {
  // The product wraps as a 32-bit integer does.
  int32_t product = static_cast<int32_t>(static_cast<uint32_t>(length) *
                                         static_cast<uint32_t>(Screen().PixelsPerInch()));
  // At 144 pixels per inch, 85 gives 12240 / 96 = 127.5, rounded to 128, and 35 gives 52.5,
  // rounded to the even 52.
  return RoundHalfEven(product / 96.0);
}

int32_t ScaledButtonWidth() { return ScaleToScreenDPI(85); }

int32_t ScaledButtonHeight() { return ScaleToScreenDPI(35); }

TRect SetButtonSize(TControl& control, double factor) {
  // Rounding happens twice, once in the scaling and once after the factor: 128 × 1.5 = 192.
  control.SetWidth(RoundHalfEven(ScaledButtonWidth() * factor));
  control.SetHeight(RoundHalfEven(ScaledButtonHeight() * factor));
  return control.BoundsRect();
}

void SetButtonsSize(std::span<TControl* const> controls, double factor) {
  for (TControl* control : controls) SetButtonSize(*control, factor);
}

void SetButtonsSize(std::initializer_list<TControl*> controls, double factor) {
  SetButtonsSize(std::span<TControl* const>(controls.begin(), controls.size()), factor);
}
