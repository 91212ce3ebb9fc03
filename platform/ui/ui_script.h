#pragma once
// Played input: a file of steps that drives the application's main form as a user would, for
// the end-to-end tests and the demo on machines without a display. The file is named by the
// setting VARNEX_UI_SCRIPT; it may hold a password to type and steers the dialog, so it is read
// only when it is private (the user's own, mode 0600 or less).
//
// One step a line; empty lines and lines starting with "#" are skipped:
//   type <text>          characters typed into the focused control (the rest of the line)
//   key <name>           Enter, Tab, Shift+Tab, Esc, Backspace or Space
//   click <name>         a click on the form's component of that name
//   close                the close box of the title bar
//   wait-activated       waits until the application is brought to the front (once the step
//                        is reached)
//   touch <path>         creates an empty file (tells a waiting test that the form is up)
//   screenshot <path>    a PNG of the form (where the back-end can render)
//   sleep <ms>           waits that long

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TForm;

struct TUiScriptStep {
  std::string Command, Argument;
};

// The largest script file read.
constexpr uint64_t kMaxUiScriptBytes = 1024 * 1024;

// Raises Exception for an unknown command (with its line number) and "UI script <path>: <why>"
// for a file that is not read: one that cannot be read, is no regular file, is larger than
// kMaxUiScriptBytes, or is not private (another user's, or open to the group or others).
std::vector<TUiScriptStep> LoadUiScript(const std::string& path);
std::vector<TUiScriptStep> ParseUiScript(const std::string& text);

class TUiScriptPlayer {
 public:
  using TScreenshot = std::function<bool(TForm& form, const std::string& pngPath)>;
  TUiScriptPlayer(TForm& form, std::vector<TUiScriptStep> steps, TScreenshot screenshot = {});

  // Plays steps until one has to wait; answers the milliseconds until the next call, or -1 when
  // the script is done.
  int Play();
  bool Done() const { return next_ >= steps_.size(); }

 private:
  TForm& form_;
  std::vector<TUiScriptStep> steps_;
  TScreenshot screenshot_;
  size_t next_ = 0;
  int activationBaseline_ = -1;
};
