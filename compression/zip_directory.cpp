/*
 * Finds the zip end record by scanning backwards from the end of the stream, and follows the zip64
 * locator when the record's count or offset is saturated. It then walks the central directory
 * entry by entry, collecting each name with its local header offset, and returns the names sorted
 * by that offset. Any record that is short or has the wrong signature yields an empty list. The
 * public function also turns exceptions into an empty list and puts the stream position back.
 */
#include "compression/zip_directory.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr size_t kMaxComment = 0xFFFF;

// Reads `width` bytes at `at` as a little-endian number, feeding the highest byte into the
// accumulator first: bytes 01 02 give 0x0201.
uint64_t Little(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// `count` bytes at `offset`, or false when the stream has fewer.
bool ReadAt(TStream& zip, uint64_t offset, size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  zip.SetPosition(static_cast<int64_t>(offset));
  size_t done = 0;
  // Read may return fewer bytes than asked, so it loops; a return of 0 means the stream has ended.
  while (done < count) {
    const size_t n = zip.Read(bytes.data() + done, count - done);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

std::vector<std::string> ReadNames(TStream& zip) {
  const auto size = static_cast<uint64_t>(zip.Size());
  if (size < kEndSize) return {};
  // The end record is 22 bytes followed by a comment of at most 65535 bytes, so it starts within
  // the last kEndSize + kMaxComment bytes.
  const uint64_t tailSize = std::min<uint64_t>(size, kEndSize + kMaxComment);
  std::string tail;
  if (!ReadAt(zip, size - tailSize, static_cast<size_t>(tailSize), tail)) return {};
  // The loop decrements before it tests, so the first offset tried is the last one at which a
  // whole record fits. The scan stops at 0, and the record nearest the end wins.
  size_t end = tail.size() - kEndSize + 1;
  do {
    --end;
  } while (end > 0 && Little(tail, end, 4) != kEndSignature);
  if (Little(tail, end, 4) != kEndSignature) return {};
  uint64_t count = Little(tail, end + 10, 2);
  uint64_t directory = Little(tail, end + 16, 4);
  // 0xFFFF or 0xFFFFFFFF mark that the real values lie in the zip64 end record, whose locator is
  // the 20 bytes just before the end record.
  if (count == 0xFFFF || directory == 0xFFFFFFFF) {
    const uint64_t endAt = size - tailSize + end;
    std::string record;
    if (endAt < 20 || !ReadAt(zip, endAt - 20, 20, record) || Little(record, 0, 4) != kZip64LocatorSignature) return {};
    if (!ReadAt(zip, Little(record, 8, 8), 56, record) || Little(record, 0, 4) != kZip64EndSignature) return {};
    count = Little(record, 32, 8);
    directory = Little(record, 48, 8);
  }
  std::vector<std::pair<uint64_t, std::string>> entries;
  uint64_t at = directory;
  std::string header, name;
  for (uint64_t i = 0; i < count; ++i) {
    if (!ReadAt(zip, at, kEntrySize, header) || Little(header, 0, 4) != kEntrySignature) return {};
    const size_t nameLength = static_cast<size_t>(Little(header, 28, 2));
    const uint64_t extraLength = Little(header, 30, 2), commentLength = Little(header, 32, 2);
    uint64_t localHeader = Little(header, 42, 4);
    if (!ReadAt(zip, at + kEntrySize, nameLength, name)) return {};
    at += kEntrySize + nameLength + extraLength + commentLength;
    entries.emplace_back(localHeader, name);
  }
  // The sort is stable, so entries with equal offsets keep their directory order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& entry : entries) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace

std::vector<std::string> ZipCentralDirectoryNames(TStream& zip) {
  const int64_t position = zip.Position();
  std::vector<std::string> names;
  try {
    names = ReadNames(zip);
  } catch (const std::exception&) {
    names.clear();  // a stream that fails to read holds no names to show
  }
  // The position is restored after a caught failure as well as after success.
  zip.SetPosition(position);
  return names;
}
