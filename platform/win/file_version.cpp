/*
 * Extracts the version resource of a PE file. ReadFile loads the whole file, up to 512 MiB, into
 * an Image, whose reads answer nullopt instead of going past the end. VersionResource follows the
 * DOS header to the PE header, then the optional header's resource directory entry. It uses the
 * section table to turn RVAs into file offsets, walks the resource tree three levels down to a
 * data entry and returns that entry's bytes, setting errno on each failure. Each public Get
 * function parses the file again, and VerQueryValue checks the copied block's header and
 * signature.
 */
#include "platform/win/file_version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/files.h"

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr size_t kMaxFileSize = 512u * 1024 * 1024;

// Bounds-checked little-endian reads over the whole file.
class Image {
 public:
  explicit Image(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t size() const { return bytes_.size(); }
  // Compares length with size - offset only after checking offset <= size, so offset + length is
  // never formed and cannot overflow. Has(size, 0) is true.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= bytes_.size() && length <= bytes_.size() - offset; }
  std::optional<uint32_t> U16(uint64_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return uint32_t{static_cast<uint8_t>(bytes_[offset])} | uint32_t{static_cast<uint8_t>(bytes_[offset + 1])} << 8;
  }
  std::optional<uint32_t> U32(uint64_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes_[offset + i])} << (8 * i);
    return v;
  }
  std::string_view Slice(uint64_t offset, uint64_t length) const {
    return std::string_view(bytes_).substr(offset, length);
  }

 private:
  std::string bytes_;
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The whole file within kMaxFileSize, or errno set and false.
bool ReadFile(const std::string& fileName, std::string& bytes) {
  try {
    // A false answer from ReadWholeFile is reported as ENOENT; an EOSError carries its own code
    // into errno.
    if (ReadWholeFile(fileName, bytes, kMaxFileSize)) return true;
    errno = ENOENT;
  } catch (const EOSError& error) {
    errno = error.ErrorCode();
  }
  return false;
}

// The first entry of a resource directory whose id matches (any entry when id is empty).
std::optional<uint32_t> FindEntry(const Image& image, uint64_t rsrcBase, uint64_t directory,
                                  std::optional<uint32_t> id) {
  // A directory header is 16 bytes, with the named-entry count at 12 and the id-entry count at 14,
  // followed by 8-byte entries. The target returned keeps its high bit, which the caller reads as
  // the subdirectory mark.
  const auto named = image.U16(rsrcBase + directory + 12);
  const auto ids = image.U16(rsrcBase + directory + 14);
  if (!named || !ids) return std::nullopt;
  const uint32_t count = *named + *ids;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = rsrcBase + directory + 16 + uint64_t{i} * 8;
    const auto name = image.U32(entry);
    const auto target = image.U32(entry + 4);
    if (!name || !target) return std::nullopt;
    if (!id || ((*name & kSubdirectoryFlag) == 0 && *name == *id)) return *target;
  }
  return std::nullopt;
}

// The bytes of the version resource, or errno set and nullopt.
std::optional<std::string> VersionResource(const std::string& fileName) {
  std::string bytes;
  if (!ReadFile(fileName, bytes)) return std::nullopt;
  const Image image(std::move(bytes));
  auto fail = [](int error) -> std::optional<std::string> {
    errno = error;
    return std::nullopt;
  };
  if (image.U16(0) != 0x5A4Du) return fail(ENOEXEC);  // "MZ"
  const auto peOffset = image.U32(0x3C);
  if (!peOffset || image.U32(*peOffset) != 0x00004550u) return fail(ENOEXEC);  // "PE\0\0"
  // The COFF header follows the 4-byte signature. It holds the section count at +2 and the
  // optional header size at +16, and the optional header starts at +20.
  const uint64_t coff = uint64_t{*peOffset} + 4;
  const auto sectionCount = image.U16(coff + 2);
  const auto optionalSize = image.U16(coff + 16);
  const uint64_t optional = coff + 20;
  const auto magic = image.U16(optional);
  if (!sectionCount || !optionalSize || !magic || !image.Has(optional, *optionalSize)) return fail(ENOEXEC);
  uint64_t directories;
  if (*magic == 0x10B) {
    directories = 96;  // PE32
  } else if (*magic == 0x20B) {
    directories = 112;  // PE32+
  } else {
    return fail(ENOEXEC);
  }
  const auto directoryCount = image.U32(optional + directories - 4);
  // The data directories hold 8-byte entries, and the resource directory is entry 2. Both the
  // directory count and the optional header size must cover three entries; for PE32, 96 + 24 = 120
  // fits within 224.
  if (!directoryCount || *directoryCount < 3 || directories + 3 * 8 > *optionalSize) return fail(ENODATA);
  const auto rsrcRva = image.U32(optional + directories + 2 * 8);
  if (!rsrcRva || *rsrcRva == 0) return fail(ENODATA);

  std::vector<Section> sections;
  const uint64_t table = optional + *optionalSize;
  // Section entries are 40 bytes each, starting right after the optional header.
  for (uint32_t i = 0; i < *sectionCount; ++i) {
    const uint64_t s = table + uint64_t{i} * 40;
    const auto vsize = image.U32(s + 8), va = image.U32(s + 12), rsize = image.U32(s + 16), raw = image.U32(s + 20);
    if (!vsize || !va || !rsize || !raw) return fail(ENOEXEC);
    sections.push_back({*va, *vsize, *raw, *rsize});
  }
  auto toOffset = [&](uint32_t rva) -> std::optional<uint64_t> {
    for (const Section& s : sections) {
      // An RVA maps only into the part of a section that has both virtual extent and raw data. A
      // zero VirtualSize falls back to the raw size, and the subtractions come after rva >=
      // virtualAddress so they cannot wrap. For example, RVA 0x1058 in a section at 0x1000 with
      // raw data at 0x200 maps to 0x258.
      const uint32_t extent = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      if (rva >= s.virtualAddress && rva - s.virtualAddress < extent && rva - s.virtualAddress < s.rawSize) {
        return uint64_t{s.rawOffset} + (rva - s.virtualAddress);
      }
    }
    return std::nullopt;
  };
  const auto rsrcBase = toOffset(*rsrcRva);
  if (!rsrcBase) return fail(ENODATA);

  // Type RT_VERSION, then the first name, then the first language: a data entry.
  const auto typeEntry = FindEntry(image, *rsrcBase, 0, kRtVersion);
  // The type and name entries must be subdirectories and the language entry must not be one. Their
  // offsets are relative to rsrcBase once the flag is cleared.
  if (!typeEntry || (*typeEntry & kSubdirectoryFlag) == 0) return fail(ENODATA);
  const auto nameEntry = FindEntry(image, *rsrcBase, *typeEntry & ~kSubdirectoryFlag, std::nullopt);
  if (!nameEntry || (*nameEntry & kSubdirectoryFlag) == 0) return fail(ENODATA);
  const auto langEntry = FindEntry(image, *rsrcBase, *nameEntry & ~kSubdirectoryFlag, std::nullopt);
  if (!langEntry || (*langEntry & kSubdirectoryFlag) != 0) return fail(ENODATA);
  // The data entry gives an RVA, not a tree offset, so it is mapped through the sections again.
  const auto dataRva = image.U32(*rsrcBase + *langEntry);
  const auto dataSize = image.U32(*rsrcBase + *langEntry + 4);
  if (!dataRva || !dataSize || *dataSize == 0) return fail(ENODATA);
  const auto dataOffset = toOffset(*dataRva);
  if (!dataOffset || !image.Has(*dataOffset, *dataSize)) return fail(ENODATA);
  return std::string(image.Slice(*dataOffset, *dataSize));
}

}  // namespace

uint32_t GetFileVersionInfoSize(const std::string& fileName) {
  const auto resource = VersionResource(fileName);
  if (!resource) return 0;
  return static_cast<uint32_t>(resource->size());
}

bool GetFileVersionInfo(const std::string& fileName, uint32_t size, void* data) {
  const auto resource = VersionResource(fileName);
  if (!resource) return false;
  // A smaller size truncates the copy; a larger one leaves the rest of data untouched.
  std::memcpy(data, resource->data(), std::min<size_t>(size, resource->size()));
  return true;
}

bool VerQueryValue(const void* block, uint32_t blockSize, const std::string& subBlock, const void** buffer,
                   uint32_t* length) {
  if (subBlock != "\\") return false;
  const auto* bytes = static_cast<const uint8_t*>(block);
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", padding to 4 bytes.
  constexpr char16_t kKey[] = u"VS_VERSION_INFO";
  constexpr uint32_t kKeyBytes = sizeof kKey;  // with the terminating null
  // The key is 16 UTF-16 units including the null, 32 bytes, so the value starts at (6 + 32 + 3) /
  // 4 * 4 = 40.
  constexpr uint32_t kValueOffset = (6 + kKeyBytes + 3) / 4 * 4;
  // Checking that blockSize is at least 40 + 52 bytes keeps every later read, the key and the
  // signature, inside the block.
  if (blockSize < kValueOffset + sizeof(VS_FIXEDFILEINFO)) return false;
  const uint32_t valueLength = bytes[2] | uint32_t{bytes[3]} << 8;
  if (valueLength < sizeof(VS_FIXEDFILEINFO)) return false;
  // The terminating null is compared too.
  for (uint32_t i = 0; i < kKeyBytes / 2; ++i) {
    const uint32_t c = bytes[6 + 2 * i] | uint32_t{bytes[7 + 2 * i]} << 8;
    if (c != static_cast<uint32_t>(kKey[i])) return false;
  }
  uint32_t signature = 0;
  for (int i = 0; i < 4; ++i) signature |= uint32_t{bytes[kValueOffset + i]} << (8 * i);
  if (signature != kFixedFileInfoSignature) return false;
  *buffer = bytes + kValueOffset;
  *length = sizeof(VS_FIXEDFILEINFO);
  return true;
}
