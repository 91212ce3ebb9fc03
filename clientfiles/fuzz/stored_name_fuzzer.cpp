// libFuzzer target: stored client-file names as they come from rows.
// Contract: a name is refused with the store's Exception, or becomes a path strictly below the
// folder of its tag (the application folder without a tag); the path holds no "." or ".."
// component, no control character and no ":". The confined remainder of a name never differs
// between its "\" and "/" spellings.
#include <cstdint>
#include <string>

#include "clientfiles/file_update_base.h"
#include "clientfiles/stored_name.h"
#include "tools/testsupport/fuzz_check.h"

namespace {

class TOfflineStore : public THVDBFileUpdateBase {
 public:
  TOfflineStore() {
    AppDir = "/opt/app";
    SystemDir = "/opt/sys";
  }
  void PrepareTransaction() override {}
  void CheckDatabase() override {}
  void CommitTransaction() override {}
  bool HasTransaction() override { return false; }
  void DoSaveFileToDB(const std::string&, const std::string&, TFileUpdateFlags, THOSPlatforms) override {}
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

void CheckConfinedPath(const std::string& path) {
  const std::string below = StartsWith(path, "/opt/app/") ? path.substr(9)
                            : StartsWith(path, "/opt/sys/") ? path.substr(9)
                                                            : std::string();
  FUZZ_CHECK(!below.empty());
  for (const std::string& part : FuzzSplit(below, '/')) FUZZ_CHECK(!part.empty() && part != "." && part != "..");
  for (unsigned char c : below) FUZZ_CHECK(c >= 0x20 && c != 0x7f && c != ':' && c != '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  static TOfflineStore store;
  try {
    CheckConfinedPath(store.DoDecodeFileName(name));
  } catch (const Exception&) {
  }
  for (bool leading : {false, true}) {
    const std::optional<std::string> confined = ConfineRelativeName(name, leading);
    std::string slashed = name;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    FUZZ_CHECK(confined == ConfineRelativeName(slashed, leading));
    if (confined) CheckConfinedPath("/opt/app/" + *confined);
  }
  return 0;
}
