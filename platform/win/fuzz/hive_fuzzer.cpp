// libFuzzer target: the registry hive loader. Every input is either refused with
// ERegistryException naming the file, or gives a hive whose saved form loads back to the same
// hive and saves to the same bytes.
//
// Input: the first byte chooses the form. Below 0x80 the rest is the file as it stands. From 0x80
// on the rest is a file body that the harness seals with a correct checksum and the record count
// (first byte & 0x7f), so that mutations reach the accepting paths past the checksum.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/registry_hive.h"
#include "platform/win/registry_hive_internal.h"
#include "tools/testsupport/fuzz_check.h"

namespace {

const std::string kFileName = "fuzz.hive";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) bytes += HiveEndRecord(data[0] & 0x7f, bytes);
  RegHive hive;
  try {
    hive = RegHive::Parse(bytes, kFileName);
  } catch (const ERegistryException& e) {
    FUZZ_CHECK(e.Message().find(kFileName) != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(hive.KeyExists(""));
  const std::string saved = hive.Serialize();
  const RegHive reloaded = RegHive::Parse(saved, kFileName);
  FUZZ_CHECK(reloaded == hive);
  FUZZ_CHECK(reloaded.Serialize() == saved);
  return 0;
}
