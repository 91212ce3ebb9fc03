/*
 * Splits a stored name at a leading "<tag>" and turns the rest into a relative "/" path that
 * cannot climb out of its folder. Each step gives nullopt for a name it refuses; SplitStoredName
 * checks only the tag's brackets and leaves the remainder to ConfineRelativeName.
 */
#include "clientfiles/stored_name.h"

#include "platform/base/conversions.h"

namespace {

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<TStoredNameParts> SplitStoredName(std::string_view storedName) {
  TStoredNameParts parts;
  if (storedName.empty() || storedName.front() != '<') {
    parts.remainder = std::string(storedName);
    return parts;
  }
  // The search starts after "<", so "<sys>>x" closes at the first ">" and keeps ">x" as remainder.
  size_t close = storedName.find('>', 1);
  if (close == std::string_view::npos) return std::nullopt;
  parts.tagged = true;
  parts.tag = LowerCase(storedName.substr(1, close - 1));
  parts.remainder = std::string(storedName.substr(close + 1));
  return parts;
}

std::optional<std::string> ConfineRelativeName(std::string_view remainder, bool allowLeadingDelimiter) {
  if (remainder.empty() || IsDelimiter(remainder.back())) return std::nullopt;
  if (IsDelimiter(remainder.front()) && !allowLeadingDelimiter) return std::nullopt;
  for (char c : remainder) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':') return std::nullopt;
  }
  std::string result;
  size_t start = 0;
  // The "<=" reads the component after the last delimiter too; start passes the size only after
  // it.
  while (start <= remainder.size()) {
    size_t end = start;
    while (end < remainder.size() && !IsDelimiter(remainder[end])) ++end;
    std::string_view component = remainder.substr(start, end - start);
    // Only a whole ".." component is refused, so "a..b" passes.
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") {
      if (!result.empty()) result += '/';
      result += component;
    }
    start = end + 1;
  }
  if (result.empty()) return std::nullopt;
  return result;
}
