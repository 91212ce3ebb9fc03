/*
 * Keeps the process's table of windows: a map from handle to shared record, guarded by one mutex,
 * made on first use and never freed. CreateWindow makes sure the thread's queue listens, draws a
 * handle from the counter in the runtime folder's "handles" file under that folder's lock, enters
 * the record in the table, and publishes windows that have no parent. DestroyWindow undoes this,
 * but only for the owning thread. Text, visibility and the minimized flag are read and changed
 * under the table lock, while window procedures are called with the lock released. The last error
 * is kept per thread.
 */
#include "platform/win/windows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/base/exceptions.h"
#include "platform/win/runtime_dir.h"
#include "platform/win/window_table.h"

namespace {

// Each thread keeps its own last error, so one thread's failure does not change what another
// thread reads.
thread_local DWORD lastError = ERROR_SUCCESS;

struct Table {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<WindowRecord>> windows;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: windows may be looked up during exit
  return *table;
}

// Handles are drawn from here upward, so 0 is never a valid handle.
constexpr HWND kFirstHandle = 0x00010000;

}  // namespace

std::mutex& WindowTableLock() { return TheTable().lock; }

pid_t CurrentThreadId() {
  // The system thread id is fetched once per thread and cached.
  thread_local pid_t id = static_cast<pid_t>(syscall(SYS_gettid));
  return id;
}

std::shared_ptr<WindowRecord> FindWindowRecord(HWND hwnd) {
  if (hwnd == 0) return nullptr;
  // A shared pointer is returned, so the record stays usable after DestroyWindow removes it from
  // the map.
  std::lock_guard guard(TheTable().lock);
  auto it = TheTable().windows.find(hwnd);
  return it == TheTable().windows.end() ? nullptr : it->second;
}

HWND DrawWindowHandle() {
  const std::string directory = RuntimeDirectory();
  const TRuntimeFolderLock lock(directory);
  const int fd = lock.Descriptor();
  uint32_t next = 0;
  // A short read, as from the empty file the lock creates, or a value below the first handle,
  // restarts the counter. For an empty file this draws 0x00010000 and stores 0x00010001.
  if (pread(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next) || next < kFirstHandle)
    next = kFirstHandle;
  const HWND drawn = next;
  // After UINT32_MAX the counter wraps to the first handle, not to 0.
  next = next == UINT32_MAX ? kFirstHandle : next + 1;
  if (pwrite(fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next))
    RaiseLastOSError(errno, directory + "/handles");
  return drawn;
}

HWND CreateWindow(std::string_view className, std::string_view windowName, HWND parent, WNDPROC proc) {
  auto record = std::make_shared<WindowRecord>();
  record->className = std::string(className);
  record->text = std::string(windowName);
  record->parent = parent;
  // Without an explicit procedure, a built-in control class supplies one. An unknown class leaves
  // the procedure empty, and creation fails.
  record->proc = proc ? std::move(proc) : ControlProcedure(className);
  if (!record->proc) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return 0;
  }
  record->ownerThread = CurrentThreadId();
  try {
    // The queue must listen before the window can be published with its socket path. A failure
    // after the table entry removes the entry again, and the function returns 0 with the OS error
    // code.
    record->queueSocketPath = EnsureQueueListening();
    record->handle = DrawWindowHandle();
    {
      std::lock_guard guard(TheTable().lock);
      TheTable().windows[record->handle] = record;
    }
    if (parent == 0) PublishWindow(record->handle, record->queueSocketPath);
  } catch (const EOSError& error) {
    // The handle is nonzero only once it has been drawn; before that, nothing is in the table.
    if (record->handle != 0) {
      std::lock_guard guard(TheTable().lock);
      TheTable().windows.erase(record->handle);
    }
    SetLastError(static_cast<DWORD>(error.ErrorCode()));
    return 0;
  }
  return record->handle;
}

BOOL DestroyWindow(HWND hwnd) {
  auto record = FindWindowRecord(hwnd);
  // Only the thread that created the window may destroy it.
  if (!record || record->ownerThread != CurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // WM_DESTROY is sent while the window is still in the table, so its procedure can still look
  // itself up.
  CallWindowRecord(record, WM_DESTROY, 0, 0);
  if (record->parent == 0) UnpublishWindow(hwnd);
  std::lock_guard guard(TheTable().lock);
  TheTable().windows.erase(hwnd);
  return 1;
}

BOOL IsWindow(HWND hwnd) { return FindWindowRecord(hwnd) ? 1 : 0; }

LRESULT CallWindowRecord(const std::shared_ptr<WindowRecord>& record, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (record->proc) return record->proc(record->handle, msg, wParam, lParam);
  return DefWindowProc(record->handle, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto record = FindWindowRecord(hwnd);
  if (!record) return 0;
  // The record is looked up before the lock is taken, because FindWindowRecord takes the same
  // mutex.
  std::lock_guard guard(TheTable().lock);
  switch (msg) {
    case WM_SETTEXT:
      record->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      // The generation changes even when the new text equals the old one.
      ++record->textGeneration;
      return 1;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(record->text.size());
    case WM_GETTEXT: {
      char* buffer = reinterpret_cast<char*>(lParam);
      const size_t capacity = wParam;
      if (!buffer || capacity == 0) return 0;
      // One byte is kept for the terminator. With capacity 4 and text "hello", "hel" is copied and
      // 3 is returned.
      const size_t copied = std::min(record->text.size(), capacity - 1);
      std::memcpy(buffer, record->text.data(), copied);
      buffer[copied] = '\0';
      return static_cast<LRESULT>(copied);
    }
    default:
      return 0;
  }
}

BOOL ShowWindow(HWND hwnd, int command) {
  auto record = FindWindowRecord(hwnd);
  if (!record) return 0;
  bool wasVisible;
  bool visible;
  {
    // The state is changed under the lock, and the procedure is called after the lock is released,
    // so it can call back into these functions.
    std::lock_guard guard(TheTable().lock);
    wasVisible = record->visible;
    switch (command) {
      case SW_HIDE:
        record->visible = false;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        record->visible = true;
        record->iconic = true;
        break;
      default:  // SW_SHOW, SW_SHOWNORMAL, SW_RESTORE and the rest show normally
        record->visible = true;
        record->iconic = false;
        break;
    }
    visible = record->visible;
  }
  CallWindowRecord(record, WM_SHOWWINDOW, visible ? 1 : 0, command);
  // The return value is the earlier visibility, not success.
  return wasVisible ? 1 : 0;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto record = FindWindowRecord(hwnd);
  if (!record) return 0;
  std::lock_guard guard(TheTable().lock);
  return record->visible ? 1 : 0;
}

BOOL IsIconic(HWND hwnd) {
  auto record = FindWindowRecord(hwnd);
  if (!record) return 0;
  std::lock_guard guard(TheTable().lock);
  return record->iconic ? 1 : 0;
}

std::string GetClassName(HWND hwnd) {
  auto record = FindWindowRecord(hwnd);
  return record ? record->className : std::string();
}

HWND GetParent(HWND hwnd) {
  auto record = FindWindowRecord(hwnd);
  return record ? record->parent : 0;
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// A few codes have fixed texts; every other code is passed to SysErrorMessage.
std::string SysErrorText(DWORD code) {
  switch (code) {
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_INVALID_WINDOW_HANDLE: return "Invalid window handle.";
    case ERROR_CANNOT_FIND_WND_CLASS: return "Cannot find window class.";
    case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
    default: return SysErrorMessage(static_cast<int>(code));
  }
}
