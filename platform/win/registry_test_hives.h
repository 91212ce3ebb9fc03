#pragma once
// What the registry's tests share: hive texts built record by record, and a fixture with a hive
// folder of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win/registry.h"
#include "tools/testsupport/temp_dir.h"

// A hive body sealed with its record count and a correct checksum, as a save ends it.
inline std::string Sealed(const std::string& body, size_t records) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : body) hash = (hash ^ c) * 0x100000001b3ULL;
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(hash));
  return body + "E " + std::to_string(records) + ' ' + checksum + '\n';
}

inline std::string KeyRecord(const std::string& path) { return "K " + std::to_string(path.size()) + ":" + path + "\n"; }

inline std::string DeepPath(const std::string& first, size_t depth) {
  std::string path = first;
  for (size_t i = 1; i < depth; ++i) path += "\\a";
  return path;
}

class FileRegistryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FileRegistryEnv env_{dir_.path()};
};
