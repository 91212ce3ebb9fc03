/*
 * Text helpers that split and join '/'-separated paths without touching the file system.
 * ChangeFileExt builds on ExtractFileExt, and AbsolutePathParts on JoinPath. ProgramFilePath and
 * AbsolutePathParts read the system (/proc/self/exe, the current folder) and raise EOSError
 * through RaiseLastOSError when it fails.
 */
#include "platform/base/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/exceptions.h"

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  // An empty path gives "/".
  if (result.empty() || result.back() != kPathDelimiter) result += kPathDelimiter;
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  while (result.size() > 1 && result.back() == kPathDelimiter) result.pop_back();
  return result;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  while (!second.empty() && second.front() == kPathDelimiter) second.remove_prefix(1);
  return IncludeTrailingPathDelimiter(first) + std::string(second);
}

std::string ExtractFileName(std::string_view path) {
  size_t slash = path.rfind(kPathDelimiter);
  // For "dir/" slash + 1 is the size, so the name is "".
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t slash = path.rfind(kPathDelimiter);
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t slash = path.rfind(kPathDelimiter);
  if (slash == std::string_view::npos) return {};
  // A path directly under the root, such as "/file", keeps "/" as its folder.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExtractFileExt(std::string_view path) {
  size_t slash = path.rfind(kPathDelimiter);
  size_t dot = path.rfind('.');
  // A dot before the last delimiter belongs to a folder: "/a.d/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string current = ExtractFileExt(path);
  // "dir.d/x" has no extension, so nothing is cut and ".log" is appended.
  return std::string(path.substr(0, path.size() - current.size())) + std::string(ext);
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero; the length it answers bounds the string.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length < 0) RaiseLastOSError(errno, "/proc/self/exe");
  return std::string(buffer, static_cast<size_t>(length));
}

std::vector<std::string> AbsolutePathParts(std::string_view path, TDotDot dotDot) {
  std::string absolute(path);
  if (absolute.empty() || absolute[0] != kPathDelimiter) {
    std::vector<char> buffer(PATH_MAX);
    // ERANGE means the buffer is too small, so it doubles and getcwd is retried; any other error
    // raises.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) RaiseLastOSError(errno, "getcwd");
      buffer.resize(buffer.size() * 2);
    }
    absolute = JoinPath(buffer.data(), absolute);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Uses <= so that the text after the last delimiter is a component too; empty components from
  // "//" or a trailing "/" are dropped below.
  while (start <= absolute.size()) {
    size_t end = absolute.find(kPathDelimiter, start);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(start, end - start);
    if (part == ".." && dotDot == TDotDot::ByText) {
      // A ".." at the root has nothing to remove and vanishes: "/../a" gives {"a"}.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}
