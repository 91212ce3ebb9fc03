#pragma once
// What every Qt program of the system does around its forms: choose a platform Qt can open, and
// play recorded input (VARNEX_UI_SCRIPT, see ui_script.h) into a shown form.

class TForm;
class TQtBackend;

// Without a display (no DISPLAY or WAYLAND_DISPLAY) and no QT_QPA_PLATFORM chosen by the user,
// the windows go to Qt's offscreen platform. Call before the QApplication is made.
void ChooseQtPlatform();

// When VARNEX_UI_SCRIPT names a file, plays its steps into the form while the loop runs
// (screenshots through the back-end). Needs the QApplication.
void PlayUiScriptSetting(TForm& form, TQtBackend& backend);
