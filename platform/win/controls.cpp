// The procedures of the built-in controls. Their state lives in the procedure's closure; the text
// is the window's own text (DefWindowProc handles WM_SETTEXT and WM_GETTEXT).

#include "platform/win/controls.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/conversions.h"
#include "platform/win/window_table.h"

namespace {

std::string TextOf(HWND hwnd) {
  auto record = FindWindowRecord(hwnd);
  if (!record) return {};
  std::lock_guard guard(WindowTableLock());
  return record->text;
}

void StoreText(HWND hwnd, std::string text) {
  auto record = FindWindowRecord(hwnd);
  if (!record) return;
  std::lock_guard guard(WindowTableLock());
  record->text = std::move(text);
}

// Start offsets of the lines of a CR LF text; always at least one line.
std::vector<size_t> LineStarts(const std::string& text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\r' && text[i + 1] == '\n') starts.push_back(i + 2);
  return starts;
}

size_t LineLengthAt(const std::string& text, const std::vector<size_t>& starts, size_t line) {
  const size_t end = line + 1 < starts.size() ? starts[line + 1] - 2 : text.size();
  return end - starts[line];
}

struct EditState {
  size_t selStart = 0;
  size_t selEnd = 0;
};

LRESULT EditProc(const std::shared_ptr<EditState>& state, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      state->selStart = state->selEnd = 0;
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(LineStarts(TextOf(hwnd)).size());
    case EM_LINEINDEX: {
      const std::string text = TextOf(hwnd);
      const auto starts = LineStarts(text);
      intptr_t line = static_cast<intptr_t>(wParam);
      if (line == -1) {
        line = 0;
        for (size_t i = 0; i < starts.size(); ++i)
          if (starts[i] <= state->selStart) line = static_cast<intptr_t>(i);
      }
      if (line < 0 || static_cast<size_t>(line) >= starts.size()) return -1;
      return static_cast<LRESULT>(starts[static_cast<size_t>(line)]);
    }
    case EM_LINELENGTH: {
      const std::string text = TextOf(hwnd);
      const auto starts = LineStarts(text);
      const intptr_t position = static_cast<intptr_t>(wParam);
      if (position < 0 || static_cast<size_t>(position) > text.size()) return 0;
      size_t line = 0;
      for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i] <= static_cast<size_t>(position)) line = i;
      return static_cast<LRESULT>(LineLengthAt(text, starts, line));
    }
    case EM_SETSEL: {
      const size_t length = TextOf(hwnd).size();
      const intptr_t start = static_cast<intptr_t>(wParam);
      const intptr_t end = static_cast<intptr_t>(lParam);
      if (start == -1) {
        state->selStart = state->selEnd = std::min(state->selEnd, length);
        return 1;
      }
      auto clamp = [length](intptr_t value) {
        return value < 0 ? length : std::min(static_cast<size_t>(value), length);
      };
      state->selStart = clamp(start);
      state->selEnd = clamp(end);
      if (state->selStart > state->selEnd) std::swap(state->selStart, state->selEnd);
      return 1;
    }
    case EM_GETSEL: {
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(state->selStart);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(state->selEnd);
      return static_cast<LRESULT>(MAKELONG(static_cast<uint16_t>(std::min<size_t>(state->selStart, 0xFFFF)),
                                           static_cast<uint16_t>(std::min<size_t>(state->selEnd, 0xFFFF))));
    }
    case EM_REPLACESEL: {
      std::string text = TextOf(hwnd);
      const std::string insert = lParam ? reinterpret_cast<const char*>(lParam) : "";
      const size_t start = std::min(state->selStart, text.size());
      const size_t end = std::min(state->selEnd, text.size());
      text.replace(start, end - start, insert);
      StoreText(hwnd, std::move(text));
      state->selStart = state->selEnd = start + insert.size();
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

struct ProgressState {
  int32_t minimum = 0;
  int32_t maximum = 100;
  int32_t position = 0;
};

LRESULT ProgressProc(const std::shared_ptr<ProgressState>& state, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case PBM_SETRANGE: {
      const LRESULT old = static_cast<LRESULT>(MAKELONG(static_cast<uint16_t>(state->minimum),
                                                        static_cast<uint16_t>(state->maximum)));
      state->minimum = LOWORD(static_cast<uintptr_t>(lParam));
      state->maximum = HIWORD(static_cast<uintptr_t>(lParam));
      state->position = std::clamp(state->position, state->minimum, std::max(state->minimum, state->maximum));
      return old;
    }
    case PBM_SETPOS: {
      const LRESULT old = state->position;
      state->position = std::clamp(static_cast<int32_t>(wParam), state->minimum, std::max(state->minimum, state->maximum));
      return old;
    }
    case PBM_GETPOS:
      return state->position;
    case PBM_GETRANGE:
      return wParam ? state->minimum : state->maximum;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC ControlProcedure(std::string_view className) {
  if (SameText(className, WC_EDIT)) {
    auto state = std::make_shared<EditState>();
    return [state](HWND h, UINT m, WPARAM w, LPARAM l) { return EditProc(state, h, m, w, l); };
  }
  if (SameText(className, WC_STATIC))
    return [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); };
  if (SameText(className, PROGRESS_CLASS)) {
    auto state = std::make_shared<ProgressState>();
    return [state](HWND h, UINT m, WPARAM w, LPARAM l) { return ProgressProc(state, h, m, w, l); };
  }
  return {};
}
