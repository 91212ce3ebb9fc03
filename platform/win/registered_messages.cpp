// The user's table of registered message names: the file "messages" in the runtime folder, one
// name a line in hex, line i (from 0) giving the number 0xC000 + i. The file only grows; it is
// read and extended under an exclusive lock, so that two processes registering the same new
// name at once get the same number.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/win/messages.h"
#include "platform/win/runtime_dir.h"

namespace {

constexpr UINT kFirstNumber = 0xC000;
constexpr UINT kLastNumber = 0xFFFF;

struct Cache {
  std::mutex lock;
  std::string directory;
  std::map<std::string, UINT> numbers;
};

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

bool ReadAll(int fd, std::string& content) {
  content.clear();
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
}

}  // namespace

UINT RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  const std::string key = LowerCase(name);
  std::string directory;
  try {
    directory = RuntimeDirectory();
  } catch (const EOSError& error) {
    SetLastError(static_cast<DWORD>(error.ErrorCode()));
    return 0;
  }
  Cache& cache = TheCache();
  std::lock_guard guard(cache.lock);
  if (cache.directory != directory) {
    cache.directory = directory;
    cache.numbers.clear();
  }
  if (auto it = cache.numbers.find(key); it != cache.numbers.end()) return it->second;

  const std::string path = directory + "/messages";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(static_cast<DWORD>(errno));
    return 0;
  }
  UINT number = 0;
  std::string content;
  if (flock(fd, LOCK_EX) == 0 && ReadAll(fd, content)) {
    const std::string line = HexFileNamePart(key);
    UINT index = 0;
    size_t start = 0;
    bool found = false;
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) break;  // a torn last line (a writer died): ignored, overwritten
      if (content.compare(start, end - start, line) == 0) {
        found = true;
        break;
      }
      ++index;
      start = end + 1;
    }
    if (found) {
      number = kFirstNumber + index;
    } else if (kFirstNumber + index <= kLastNumber) {
      const std::string entry = line + "\n";
      if (pwrite(fd, entry.data(), entry.size(), static_cast<off_t>(start)) == static_cast<ssize_t>(entry.size()))
        number = kFirstNumber + index;
    }
  }
  if (number == 0) SetLastError(static_cast<DWORD>(errno));
  close(fd);
  if (number != 0) cache.numbers[key] = number;
  return number;
}

UINT RegisterClipboardFormat(std::string_view name) { return RegisterWindowMessage(name); }
