// libFuzzer target: the updater's command line, one argument a line of the input (cut at a NUL,
// as the system's arguments are).
// Contract: no parameter holds a double quote, there is one per argument, and the parameters,
// each put back in quotes, give the same parameters again.
// Reading the parameters raises nothing but EConvertError (a version that is no version text),
// and a read version is four-part. A joined registry path has no empty, "." or ".." segment,
// and joining it again to nothing leaves it unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "tools/testsupport/fuzz_check.h"
#include "updater/command_line.h"

namespace {

void CheckRegistryPath(const std::string& path) {
  if (path.empty()) return;
  for (const std::string& segment : FuzzSplit(path, '\\'))
    FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
  FUZZ_CHECK(ConcatRegistryPaths(path, "") == path);
}

std::vector<std::string> ParamsOf(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"renova"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParamsFromArgv(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = ParamsOf(FuzzSplit(text, '\n'));
  FUZZ_CHECK(items.size() == FuzzSplit(text, '\n').size());
  std::vector<std::string> quoted;
  for (const std::string& item : items) {
    FUZZ_CHECK(item.find('"') == std::string::npos);
    quoted.push_back("\"" + item + "\"");
  }
  FUZZ_CHECK(ParamsOf(quoted) == items);

  TUpdaterParams params;
  try {
    ParseCommandLine(items, 0xC100, params);
    CheckRegistryPath(params.RegKey);
    FUZZ_CHECK(params.RegKey.empty() || params.RegKey.find("\\\\") == std::string::npos);
    FUZZ_CHECK((params.AppRecHandle == 0) == (params.AppRecMessage == 0));
    int dots = 0;
    for (char c : params.Version) dots += c == '.';
    FUZZ_CHECK(dots == 3);
  } catch (const EConvertError&) {
  }
  GetMutexNameParam(items);

  const size_t split = text.find('\n');
  if (split != std::string::npos)
    CheckRegistryPath(ConcatRegistryPaths(std::string_view(text).substr(0, split), std::string_view(text).substr(split + 1)));
  return 0;
}
