/*
 * Turns script text into command and argument steps, and plays them against a form in batches.
 * ParseUiScript splits each kept line at its first space and rejects any command outside
 * kCommands, giving the line number. LoadUiScript reads the file within kMaxUiScriptBytes and only
 * when it is private, then hands the text to the parser. TUiScriptPlayer keeps its place in next_
 * between calls, so the caller calls Play again after the milliseconds it returns, until it
 * returns -1.
 */
#include "platform/ui/ui_script.h"

#include <fstream>
#include <sstream>

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/headless_backend.h"

namespace {

// The commands the parser accepts; Play has a branch for each of them.
const char* const kCommands[] = {"type", "key", "click", "close", "wait-activated", "touch", "screenshot", "sleep"};

}  // namespace

std::vector<TUiScriptStep> ParseUiScript(const std::string& text) {
  std::vector<TUiScriptStep> steps;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    size_t space = line.find(' ');
    // Only the first space splits, so "type Heslo 1" gives Command "type" and Argument "Heslo 1",
    // and a line with no space gets an empty argument.
    TUiScriptStep step{line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)};
    bool known = false;
    for (const char* command : kCommands) known = known || step.Command == command;
    if (!known) throw Exception("UI script, line " + std::to_string(number) + ": unknown step \"" + step.Command + "\"");
    // The result is discarded: a sleep argument that is not a number fails here, at parse time,
    // rather than in the middle of play.
    if (step.Command == "sleep") StrToInt(step.Argument);
    steps.push_back(std::move(step));
  }
  return steps;
}

std::vector<TUiScriptStep> LoadUiScript(const std::string& path) {
  std::string text;
  try {
    text = ReadWholeFile(path, kMaxUiScriptBytes, {.Private = true});
  } catch (const EOSError& error) {
    // Read failures come out as a plain Exception, with this prefix added to the read error's
    // message.
    throw Exception("UI script " + error.Message());
  }
  return ParseUiScript(text);
}

TUiScriptPlayer::TUiScriptPlayer(TForm& form, std::vector<TUiScriptStep> steps, TScreenshot screenshot)
    : form_(form), steps_(std::move(steps)), screenshot_(std::move(screenshot)) {}

int TUiScriptPlayer::Play() {
  THeadlessDriver user(form_);
  while (next_ < steps_.size()) {
    const TUiScriptStep& step = steps_[next_];
    if (step.Command == "wait-activated") {
      // A baseline of -1 means it is not yet taken. It is taken on the first visit; while the
      // count stays the same, Play returns a 20 ms poll and next_ stays put. It is reset
      // afterwards, so a later wait-activated step takes a fresh baseline.
      if (activationBaseline_ < 0) activationBaseline_ = Application()->BringToFrontCount();
      if (Application()->BringToFrontCount() == activationBaseline_) return 20;
      activationBaseline_ = -1;
    } else if (step.Command == "sleep") {
      // next_ moves before the return, so the next call resumes after the sleep instead of
      // sleeping again.
      ++next_;
      return StrToInt(step.Argument);
    } else if (step.Command == "type") {
      user.Type(step.Argument);
    } else if (step.Command == "key") {
      std::string name = step.Argument;
      if (SameText(name, "Enter")) user.Press(VK_RETURN);
      else if (SameText(name, "Tab")) user.Press(VK_TAB);
      else if (SameText(name, "Shift+Tab")) user.Press(VK_TAB, {.Shift = true});
      else if (SameText(name, "Esc")) user.Press(VK_ESCAPE);
      else if (SameText(name, "Backspace")) user.Press(VK_BACK);
      else if (SameText(name, "Space")) user.Press(VK_SPACE);
      else throw Exception("UI script: unknown key \"" + name + "\"");
    } else if (step.Command == "click") {
      // The cast is null both for a name that is missing and for a component that is not a
      // control.
      auto* control = dynamic_cast<TControl*>(form_.FindComponent(step.Argument));
      if (!control) throw Exception("UI script: the form has no control \"" + step.Argument + "\"");
      user.Click(*control);
    } else if (step.Command == "close") {
      user.CloseByTitleBar();
    } else if (step.Command == "touch") {
      // Append mode creates the file if it is absent and leaves an existing file's contents alone.
      std::ofstream(step.Argument, std::ios::app);
    } else if (step.Command == "screenshot") {
      // With no callback the step does nothing, and the callback's result is ignored.
      if (screenshot_) screenshot_(form_, step.Argument);
    }
    ++next_;
  }
  return -1;
}
