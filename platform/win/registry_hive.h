#pragma once
// The contents of one registry hive (current user or local machine) and its file format.
//
// Key paths are backslash-separated and relative to the hive root ("Software\Halbek\VarnexQK");
// empty components ("a\\b", a leading or trailing backslash) are ignored. Key and value names
// compare without regard to ASCII letter case and keep the spelling they were created with.
//
// File format (version 1), all numbers decimal ASCII, every record ends with "\n":
//   VARNEX-HIVE 1
//   K <length>:<key path>
//   V <kind> <length>:<value name> <length>:<data>
//   E <records> <fnv1a-64 of every byte before this line, 16 hex digits>
// "V" records belong to the last "K" before them. Lengths are byte counts, so any byte
// (CR, LF, NUL) may stand inside names and data. A file that lacks the final "E" record, whose
// count or checksum does not match, or that does not begin with the header is rejected.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/exceptions.h"

// Bounds of a hive, checked where a hive is read and where keys are made: the size of its file,
// and how many keys deep a key path may go (the root's direct subkeys are one deep).
constexpr size_t kMaxHiveFileSize = 16u << 20;
constexpr size_t kMaxKeyDepth = 512;

// The registry's value kinds with their Windows numbers.
enum RegValueKind : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_BINARY = 3,
  REG_DWORD = 4,
};

// Errors of the registry layer: wrong value kind, a buffer too small, a damaged hive file.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

struct RegValue {
  std::string name;  // as first written
  RegValueKind kind = REG_NONE;
  std::string data;  // REG_SZ: UTF-8 text; REG_DWORD: 4 bytes little-endian; REG_BINARY: bytes
  bool operator==(const RegValue&) const = default;
};

struct RegKey {
  std::string path;                         // normalized, as first created
  std::map<std::string, RegValue> values;  // by lower-case name
  bool operator==(const RegKey&) const = default;
};

class RegHive {
 public:
  RegHive();

  // "a\\B\\" gives "a\B"; the root is "".
  static std::string NormalizePath(std::string_view path);

  bool KeyExists(std::string_view path) const;
  // Creates the key and every missing parent; returns the key. A path deeper than kMaxKeyDepth
  // raises ERegistryException.
  RegKey& CreateKey(std::string_view path);
  // nullptr when the key does not exist.
  const RegKey* FindKey(std::string_view path) const;
  RegKey* FindKey(std::string_view path);
  // Removes the key with all its subkeys; false when it did not exist. The root stays.
  bool DeleteKey(std::string_view path);
  // Names of the direct subkeys, in lower-case order.
  std::vector<std::string> SubKeyNames(std::string_view path) const;

  static const RegValue* FindValue(const RegKey& key, std::string_view name);
  static void SetValue(RegKey& key, std::string_view name, RegValueKind kind, std::string data);
  static bool DeleteValue(RegKey& key, std::string_view name);

  // File format above. Parse raises ERegistryException naming `fileName` on any defect, and for a
  // file larger than kMaxHiveFileSize (CheckFileSize) or a key deeper than kMaxKeyDepth. A key
  // whose parent is not in the file before it is left out with its values (what remained of a
  // deleted key in files of older builds); Serialize writes every key after its parent.
  std::string Serialize() const;
  static RegHive Parse(std::string_view bytes, const std::string& fileName);
  static void CheckFileSize(uint64_t size, const std::string& fileName);

  bool operator==(const RegHive&) const = default;

 private:
  std::map<std::string, RegKey> keys_;  // by lower-case path; the root "" always exists
};
