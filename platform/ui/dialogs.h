#pragma once
// Message boxes and the application's exception dialog, shown through the widget back-end.

#include <exception>
#include <string>

#include "platform/ui/widget_backend.h"

// The application's title is the caption when `caption` is empty.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);
void ShowMessage(const std::string& text);
// The exception dialog: the error's message in an error box captioned with the application's
// title. Anything not derived from std::exception shows a generic text.
void ShowExceptionDialog(const std::exception& error);
void ShowCurrentExceptionDialog();
