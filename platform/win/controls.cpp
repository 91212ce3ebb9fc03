// The procedures of the built-in controls. Their state lives in the procedure's closure; the text
// is the window's own text (DefWindowProc handles WM_SETTEXT and WM_GETTEXT).

#include "platform/win/controls.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/conversions.h"
#include "platform/win/window_table.h"

namespace {

// The start offsets of the lines of an edit's CR LF text (always at least one line, at 0), kept
// up to date by the edit's own replacements at the cost of the text they touch, so that a line
// appended to a long text costs what it costs to a short one. A text set any other way (the
// record's generation has moved) is indexed again as a whole.
class LineIndex {
 public:
  // REQUIRES: the window table's lock is held.
  const std::vector<size_t>& Of(const WindowRecord& record) {
    if (!indexed_ || generation_ != record.textGeneration) {
      starts_.assign(1, 0);
      AppendPairStarts(record.text, 0, record.text.size());
      generation_ = record.textGeneration;
      indexed_ = true;
    }
    return starts_;
  }

  // Replaces [start, end) of the record's text by `insert` and moves the index along.
  // REQUIRES: the window table's lock is held; start <= end <= the text's size.
  void Replace(WindowRecord& record, size_t start, size_t end, const std::string& insert) {
    Of(record);
    record.text.replace(start, end - start, insert);
    ++record.textGeneration;
    generation_ = record.textGeneration;
    // A line starts 2 bytes after each CR LF pair. Pairs that end before `start` keep their
    // place; pairs from start - 1 to end - 1 are gone or changed (one may straddle a border);
    // pairs from `end` on move with the change of size. The new text is scanned from start - 1
    // to the last byte inserted.
    const auto firstChanged = std::upper_bound(starts_.begin(), starts_.end(), start);
    const auto firstMoved = std::lower_bound(firstChanged, starts_.end(), end + 2);
    std::vector<size_t> moved(firstMoved, starts_.end());
    for (size_t& lineStart : moved) lineStart = lineStart - (end - start) + insert.size();
    starts_.erase(firstChanged, starts_.end());
    AppendPairStarts(record.text, start == 0 ? 0 : start - 1, start + insert.size());
    starts_.insert(starts_.end(), moved.begin(), moved.end());
  }

 private:
  // The starts after the pairs that begin at positions from..to-1.
  void AppendPairStarts(const std::string& text, size_t from, size_t to) {
    for (size_t i = from; i < to && i + 1 < text.size(); ++i)
      if (text[i] == '\r' && text[i + 1] == '\n') starts_.push_back(i + 2);
  }

  std::vector<size_t> starts_;
  uint64_t generation_ = 0;
  bool indexed_ = false;
};

// The line that holds a position: the last line starting at or before it.
size_t LineAt(const std::vector<size_t>& starts, size_t position) {
  return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
}

struct EditState {
  size_t selStart = 0;
  size_t selEnd = 0;
  LineIndex lines;
};

LRESULT EditProc(const std::shared_ptr<EditState>& state, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      state->selStart = state->selEnd = 0;
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case EM_GETLINECOUNT:
    case EM_LINEINDEX:
    case EM_LINELENGTH:
    case EM_SETSEL:
    case EM_REPLACESEL:
      break;
    case EM_GETSEL: {
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(state->selStart);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(state->selEnd);
      return static_cast<LRESULT>(MAKELONG(static_cast<uint16_t>(std::min<size_t>(state->selStart, 0xFFFF)),
                                           static_cast<uint16_t>(std::min<size_t>(state->selEnd, 0xFFFF))));
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }

  // The messages on the text: read and changed in place under the table's lock, never copied.
  const auto record = FindWindowRecord(hwnd);
  if (!record) return 0;
  std::lock_guard guard(WindowTableLock());
  const size_t length = record->text.size();
  switch (msg) {
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(state->lines.Of(*record).size());
    case EM_LINEINDEX: {
      const auto& starts = state->lines.Of(*record);
      const intptr_t line = static_cast<intptr_t>(wParam);
      if (line == -1) return static_cast<LRESULT>(starts[LineAt(starts, state->selStart)]);
      if (line < 0 || static_cast<size_t>(line) >= starts.size()) return -1;
      return static_cast<LRESULT>(starts[static_cast<size_t>(line)]);
    }
    case EM_LINELENGTH: {
      const auto& starts = state->lines.Of(*record);
      const intptr_t position = static_cast<intptr_t>(wParam);
      if (position < 0 || static_cast<size_t>(position) > length) return 0;
      const size_t line = LineAt(starts, static_cast<size_t>(position));
      const size_t end = line + 1 < starts.size() ? starts[line + 1] - 2 : length;
      return static_cast<LRESULT>(end - starts[line]);
    }
    case EM_SETSEL: {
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
    default: {  // EM_REPLACESEL
      const std::string insert = lParam ? reinterpret_cast<const char*>(lParam) : "";
      const size_t start = std::min(state->selStart, length);
      const size_t end = std::min(state->selEnd, length);
      state->lines.Replace(*record, start, end, insert);
      state->selStart = state->selEnd = start + insert.size();
      return 0;
    }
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
