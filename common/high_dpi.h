#pragma once
// The application's default font and the sizes of buttons for the screen's resolution. Lengths
// are given in pixels at 96 pixels per inch; the screen's value is read on every call.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/ui/controls.h"

// Sets the name, then the size in points, of the font that forms take from the application.
void SetApplicationDefaultFont(const std::string& fontName, int32_t sizeInPoints);

// length * PixelsPerInch as a 32-bit product, divided by 96.0, rounded half to even.
int32_t ScaleToScreenDPI(int32_t length);
int32_t ScaledButtonWidth();   // ScaleToScreenDPI(85)
int32_t ScaledButtonHeight();  // ScaleToScreenDPI(35)

// Width, then height := the scaled button size times the factor, rounded half to even; the
// control's bounds after the change.
TRect SetButtonSize(TControl& control, double factor);
// SetButtonSize on each control in list order.
void SetButtonsSize(std::span<TControl* const> controls, double factor);
void SetButtonsSize(std::initializer_list<TControl*> controls, double factor);
