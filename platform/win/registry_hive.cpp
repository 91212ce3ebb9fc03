#include "platform/win/registry_hive.h"

#include <cstdio>

#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/win/registry_hive_internal.h"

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

// The checksum of a hive file's body as its end record writes it: 16 lower-case hex digits.
std::string ChecksumText(std::string_view body) {
  char checksum[17];
  std::snprintf(checksum, sizeof checksum, "%016llx", static_cast<unsigned long long>(Fnv1a64(body)));
  return checksum;
}

constexpr char kTooDeep[] = "Registry key \"%s...\" is deeper than 512 keys";

// How many keys deep a normalized path goes: the root is 0.
size_t KeyDepth(std::string_view normalized) {
  if (normalized.empty()) return 0;
  size_t depth = 1;
  for (char c : normalized) depth += c == '\\';
  return depth;
}

void AppendCounted(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// Reads the records of a hive file; every defect raises with the file's name.
class HiveReader {
 public:
  HiveReader(std::string_view bytes, const std::string& fileName, size_t start = 0)
      : bytes_(bytes), fileName_(fileName), pos_(start) {}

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
  size_t pos_;
};

}  // namespace

std::string HiveEndRecord(size_t records, std::string_view body) {
  std::string record = "E ";
  record += std::to_string(records);
  record += ' ';
  record += ChecksumText(body);
  record += '\n';
  return record;
}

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
  if (KeyDepth(normalized) > kMaxKeyDepth) throw ERegistryException(Format(kTooDeep, normalized.substr(0, 64)));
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
  keys_.erase(it);
  // The subkeys are the paths that begin with "<key>\\": one run in the map, which need not
  // follow the key itself, since a sibling such as "<key> 2" or "<key>.old" sorts between them.
  const std::string childPrefix = lower + '\\';
  auto child = keys_.lower_bound(childPrefix);
  while (child != keys_.end() && child->first.starts_with(childPrefix)) child = keys_.erase(child);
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
  out += HiveEndRecord(records, out);
  return out;
}

void RegHive::CheckFileSize(uint64_t size, const std::string& fileName) {
  if (size > kMaxHiveFileSize) {
    throw ERegistryException(
        Format("Registry file \"%s\" is larger than %d bytes", fileName, static_cast<int64_t>(kMaxHiveFileSize)));
  }
}

// The whole file is in memory: its end record and checksum are checked before any record is
// read, and each key record makes one key, so that time and memory stay linear in the file
// whatever it holds. A save writes every key after its parent; a key whose parent did not come
// before it, with its values, is left out: older builds left the subkeys of a deleted key in
// the file when a sibling's name sorted between them, and those keys were deleted.
RegHive RegHive::Parse(std::string_view bytes, const std::string& fileName) {
  CheckFileSize(bytes.size(), fileName);
  if (bytes.substr(0, kHeader.size()) != kHeader) {
    throw ERegistryException(Format("File \"%s\" is not a registry file", fileName));
  }
  HiveReader header(bytes, fileName, kHeader.size());
  const uint64_t version = header.Number();
  if (version > kFormatVersion) {
    throw ERegistryException(Format("Registry file \"%s\" has a newer format (%d) than this program knows (%d)",
                                    fileName, static_cast<int64_t>(version), kFormatVersion));
  }
  if (version != kFormatVersion) header.Fail("unknown format version");
  header.Expect('\n');

  // The end record is the last line: it holds no counted text, so no newline of its own.
  const size_t lastLine = bytes.back() == '\n' ? bytes.rfind('\n', bytes.size() - 2) : std::string_view::npos;
  if (lastLine == std::string_view::npos || lastLine + 1 < header.Position()) header.Fail("end record missing");
  const size_t endRecord = lastLine + 1;
  HiveReader end(bytes, fileName, endRecord);
  if (end.Next() != 'E') end.Fail("end record missing");
  end.Expect(' ');
  const uint64_t count = end.Number();
  end.Expect(' ');
  const std::string checksum = end.Hex16();
  end.Expect('\n');
  if (checksum != ChecksumText(bytes.substr(0, endRecord))) end.Fail("record count or checksum mismatch");

  // The records, which cannot reach into the end record.
  HiveReader reader(bytes.substr(0, endRecord), fileName, header.Position());
  RegHive hive;
  RegKey* current = nullptr;
  RegKey orphan;  // takes the values of the key being left out
  uint64_t records = 0;
  while (!reader.AtEnd()) {
    const char tag = reader.Next();
    reader.Expect(' ');
    if (tag == 'K') {
      std::string path = reader.Counted();
      reader.Expect('\n');
      if (RegHive::NormalizePath(path) != path) reader.Fail("bad key path");
      if (KeyDepth(path) > kMaxKeyDepth) reader.Fail("a key path deeper than 512 keys");
      std::string lower = LowerCase(path);
      const size_t slash = lower.rfind('\\');
      ++records;
      if (!path.empty() && !hive.keys_.contains(slash == std::string::npos ? std::string() : lower.substr(0, slash))) {
        orphan.values.clear();
        current = &orphan;
        continue;
      }
      auto [it, inserted] = hive.keys_.try_emplace(std::move(lower));
      if (inserted) it->second.path = std::move(path);
      current = &it->second;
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
    } else {
      reader.Fail("unknown record");
    }
  }
  if (count != records) reader.Fail("record count or checksum mismatch");
  return hive;
}
