/*
 * Turns the updater's argument list into TUpdaterParams: ParamsFromArgv strips quotes, ParamValue
 * finds the first "name=" item, and BareWord finds flag words. ParseCommandLine fills each field,
 * normalising the version, joining the registry key with ConcatRegistryPaths, and clearing the
 * caller's window unless both its handle and the notify message are nonzero.
 */
#include "updater/command_line.h"

#include "common/version.h"
#include "platform/base/conversions.h"
#include "platform/win/messages.h"

namespace {

// The value of the first item "<name>=..." (name without regard to case), "" when none.
std::string ParamValue(const std::vector<std::string>& params, std::string_view name) {
  // The split is at the first '=', so "url=a=b" gives "a=b"; the name is not trimmed, so "url =x"
  // does not match "url".
  for (const std::string& item : params) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    if (SameText(std::string_view(item).substr(0, eq), name)) return item.substr(eq + 1);
  }
  return "";
}

// On only when the first item equal to the word is not the first argument.
bool BareWord(const std::vector<std::string>& params, std::string_view word) {
  // The whole item is compared, so "silent=1" does not count. Only the first match decides:
  // {"silent","x","silent"} gives false.
  for (size_t i = 0; i < params.size(); ++i) {
    if (SameText(params[i], word)) return i > 0;
  }
  return false;
}

}  // namespace

// Starts at 1 to skip the program path. x\"y becomes x\y.
std::vector<std::string> ParamsFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> items;
  for (int i = 1; i < argc; ++i) {
    std::string item;
    for (const char* p = argv[i]; *p; ++p) {
      if (*p != '"') item += *p;
    }
    items.push_back(std::move(item));
  }
  return items;
}

uint32_t CallerNotifyMessage() {
  // The static is initialised once, on first call; every later call returns that number, including
  // 0.
  static const uint32_t number = RegisterWindowMessage(kCallerNotifyMessageName);
  return number;
}

std::string ConcatRegistryPaths(std::string_view first, std::string_view second) {
  std::vector<std::string> segments;
  auto add = [&segments](std::string_view path) {
    size_t pos = 0;
    // Using <= processes the text after the last backslash, and an empty path, exactly once.
    // "A\\B\" yields A, "", B, "", which reduce to A and B.
    while (pos <= path.size()) {
      size_t next = path.find('\\', pos);
      if (next == std::string_view::npos) next = path.size();
      const std::string_view segment = path.substr(pos, next - pos);
      if (segment == "..") {
        // ".." at the root leaves the list empty rather than failing.
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.emplace_back(segment);
      }
      pos = next + 1;
    }
  };
  // A leading backslash in the second part discards the first.
  if (second.empty() || second.front() != '\\') add(first);
  add(second);
  std::string out;
  for (const std::string& segment : segments) {
    if (!out.empty()) out += '\\';
    out += segment;
  }
  return out;
}

void ParseCommandLine(const std::vector<std::string>& params, uint32_t notifyMessage, TUpdaterParams& out) {
  out.Url = ParamValue(params, "url");
  out.Version = NormalizeVersionStr(ParamValue(params, "version"), 4);
  const std::string regKey = Trim(ParamValue(params, "regkey"));
  // regkey=Foo gives the base key plus "\Foo"; a blank value keeps the base key alone.
  out.RegKey = regKey.empty() ? std::string(kRenovaBaseKey) : ConcatRegistryPaths(kRenovaBaseKey, regKey);
  std::string downloadDir = Trim(ParamValue(params, "downloaddir"));
  // Only one trailing delimiter is removed.
  if (!downloadDir.empty() && (downloadDir.back() == '\\' || downloadDir.back() == '/')) downloadDir.pop_back();
  out.DownloadDir = downloadDir;
  out.Silent = BareWord(params, "silent");
  out.Force = BareWord(params, "force");
  // Text that is not a number, or does not fit 32 bits such as 99999999999, falls back to 3600; 0
  // and negatives are kept.
  out.Timeout = TryStrToInt(ParamValue(params, "timeout")).value_or(3600);
  const std::optional<int64_t> handle = TryStrToInt64(ParamValue(params, "apprechandle"));
  // Only the low 32 bits count: 4294967297 gives 1, and 4294967296 gives 0, which clears both
  // fields.
  const uint32_t low = handle ? static_cast<uint32_t>(static_cast<uint64_t>(*handle)) : 0;
  if (low == 0 || notifyMessage == 0) {
    out.AppRecHandle = 0;
    out.AppRecMessage = 0;
  } else {
    out.AppRecHandle = low;
    out.AppRecMessage = notifyMessage;
  }
}

std::string GetMutexNameParam(const std::vector<std::string>& params) { return ParamValue(params, "mutexname"); }
