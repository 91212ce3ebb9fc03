#include "platform/win/registry_hive.h"

#include <cstdio>

#include "platform/base/conversions.h"
#include "platform/base/format.h"

namespace {

constexpr std::string_view kHeader = "VARNEX-HIVE ";
constexpr int kFormatVersion = 1;

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

void AppendCounted(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// Reads the records of a hive file; every defect raises with the file's name.
class HiveReader {
 public:
  HiveReader(std::string_view bytes, const std::string& fileName) : bytes_(bytes), fileName_(fileName) {}

  [[noreturn]] void Fail(std::string_view what) const {
    throw ERegistryException(Format("Registry file \"%s\" is damaged: %s", fileName_, std::string(what)));
  }

  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t Position() const { return pos_; }

  char Next() {
    if (AtEnd()) Fail("unexpected end of file");
    return bytes_[pos_++];
  }
  void Expect(char c) {
    if (Next() != c) Fail(Format("bad record at offset %d", static_cast<int64_t>(pos_ - 1)));
  }
  uint64_t Number() {
    uint64_t value = 0;
    int digits = 0;
    while (!AtEnd() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
      if (++digits > 18) Fail("number too large");
      value = value * 10 + static_cast<uint64_t>(bytes_[pos_++] - '0');
    }
    if (digits == 0) Fail(Format("number expected at offset %d", static_cast<int64_t>(pos_)));
    return value;
  }
  std::string Counted() {
    const uint64_t length = Number();
    Expect(':');
    if (length > bytes_.size() - pos_) Fail("unexpected end of file");
    std::string text(bytes_.substr(pos_, length));
    pos_ += length;
    return text;
  }
  std::string Hex16() {
    if (bytes_.size() - pos_ < 16) Fail("unexpected end of file");
    std::string text(bytes_.substr(pos_, 16));
    pos_ += 16;
    return text;
  }

 private:
  std::string_view bytes_;
  const std::string& fileName_;
  size_t pos_ = 0;
};

}  // namespace

RegHive::RegHive() { keys_[""] = RegKey{}; }

std::string RegHive::NormalizePath(std::string_view path) {
  std::string result;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!result.empty()) result += '\\';
      result.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return result;
}

bool RegHive::KeyExists(std::string_view path) const { return FindKey(path) != nullptr; }

const RegKey* RegHive::FindKey(std::string_view path) const {
  auto it = keys_.find(LowerCase(NormalizePath(path)));
  return it == keys_.end() ? nullptr : &it->second;
}

RegKey* RegHive::FindKey(std::string_view path) {
  auto it = keys_.find(LowerCase(NormalizePath(path)));
  return it == keys_.end() ? nullptr : &it->second;
}

RegKey& RegHive::CreateKey(std::string_view path) {
  const std::string normalized = NormalizePath(path);
  RegKey* key = &keys_[""];
  size_t start = 0;
  while (start < normalized.size()) {
    size_t end = normalized.find('\\', start);
    if (end == std::string::npos) end = normalized.size();
    const std::string prefix = normalized.substr(0, end);
    auto [it, inserted] = keys_.try_emplace(LowerCase(prefix));
    if (inserted) it->second.path = prefix;
    key = &it->second;
    start = end + 1;
  }
  return *key;
}

bool RegHive::DeleteKey(std::string_view path) {
  const std::string lower = LowerCase(NormalizePath(path));
  if (lower.empty()) return false;
  auto it = keys_.find(lower);
  if (it == keys_.end()) return false;
  const std::string childPrefix = lower + '\\';
  it = keys_.erase(it);
  while (it != keys_.end() && it->first.compare(0, childPrefix.size(), childPrefix) == 0) it = keys_.erase(it);
  return true;
}

std::vector<std::string> RegHive::SubKeyNames(std::string_view path) const {
  const std::string lower = LowerCase(NormalizePath(path));
  const std::string prefix = lower.empty() ? std::string() : lower + '\\';
  std::vector<std::string> names;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.size() == prefix.size()) continue;  // the root itself
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;  // deeper
    names.push_back(it->second.path.substr(prefix.size()));
  }
  return names;
}

const RegValue* RegHive::FindValue(const RegKey& key, std::string_view name) {
  auto it = key.values.find(LowerCase(name));
  return it == key.values.end() ? nullptr : &it->second;
}

void RegHive::SetValue(RegKey& key, std::string_view name, RegValueKind kind, std::string data) {
  auto [it, inserted] = key.values.try_emplace(LowerCase(name));
  if (inserted) it->second.name = std::string(name);
  it->second.kind = kind;
  it->second.data = std::move(data);
}

bool RegHive::DeleteValue(RegKey& key, std::string_view name) { return key.values.erase(LowerCase(name)) > 0; }

std::string RegHive::Serialize() const {
  std::string out(kHeader);
  out += std::to_string(kFormatVersion);
  out += '\n';
  uint64_t records = 0;
  for (const auto& [lower, key] : keys_) {
    out += "K ";
    AppendCounted(out, key.path);
    out += '\n';
    ++records;
    for (const auto& [lowerName, value] : key.values) {
      out += "V ";
      out += std::to_string(static_cast<uint32_t>(value.kind));
      out += ' ';
      AppendCounted(out, value.name);
      out += ' ';
      AppendCounted(out, value.data);
      out += '\n';
      ++records;
    }
  }
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(Fnv1a64(out)));
  out += "E " + std::to_string(records) + ' ' + checksum + '\n';
  return out;
}

RegHive RegHive::Parse(std::string_view bytes, const std::string& fileName) {
  if (bytes.substr(0, kHeader.size()) != kHeader) {
    throw ERegistryException(Format("File \"%s\" is not a registry file", fileName));
  }
  HiveReader reader(bytes, fileName);
  for (size_t i = 0; i < kHeader.size(); ++i) reader.Next();
  const uint64_t version = reader.Number();
  if (version > kFormatVersion) {
    throw ERegistryException(Format("Registry file \"%s\" has a newer format (%d) than this program knows (%d)",
                                    fileName, static_cast<int64_t>(version), kFormatVersion));
  }
  if (version != kFormatVersion) reader.Fail("unknown format version");
  reader.Expect('\n');

  RegHive hive;
  RegKey* current = nullptr;
  uint64_t records = 0;
  while (true) {
    const size_t recordStart = reader.Position();
    const char tag = reader.Next();
    reader.Expect(' ');
    if (tag == 'K') {
      const std::string path = reader.Counted();
      reader.Expect('\n');
      if (RegHive::NormalizePath(path) != path) reader.Fail("bad key path");
      current = &hive.CreateKey(path);
      ++records;
    } else if (tag == 'V') {
      if (current == nullptr) reader.Fail("value outside a key");
      const uint64_t kind = reader.Number();
      if (kind != REG_SZ && kind != REG_BINARY && kind != REG_DWORD) reader.Fail("unknown value kind");
      reader.Expect(' ');
      std::string name = reader.Counted();
      reader.Expect(' ');
      std::string data = reader.Counted();
      reader.Expect('\n');
      if (kind == REG_DWORD && data.size() != 4) reader.Fail("bad DWORD length");
      RegHive::SetValue(*current, name, static_cast<RegValueKind>(kind), std::move(data));
      ++records;
    } else if (tag == 'E') {
      const uint64_t count = reader.Number();
      reader.Expect(' ');
      const std::string checksum = reader.Hex16();
      reader.Expect('\n');
      char expected[17];
      std::snprintf(expected, sizeof expected, "%016llx",
                    static_cast<unsigned long long>(Fnv1a64(bytes.substr(0, recordStart))));
      if (count != records || checksum != expected) reader.Fail("record count or checksum mismatch");
      if (!reader.AtEnd()) reader.Fail("data after the end record");
      return hive;
    } else {
      reader.Fail("unknown record");
    }
  }
}
