/*
 * Tests the version reader on PE images built by BuildTestPeImage and written into a temporary
 * directory. The tests cover the fixed information of PE32 and PE32+ images and the errno left by
 * files without version information. They also cover truncated and byte-damaged images and the
 * signature check of VerQueryValue. FixedInfoOf makes the same size, copy and query calls in the
 * order a caller needs them.
 */
#include "platform/win/file_version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win/file_version_test_image.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Returns false at the first step that fails. It returns true only when the query also reports the
// full 52-byte structure.
bool FixedInfoOf(const std::string& file, VS_FIXEDFILEINFO& info) {
  const uint32_t size = GetFileVersionInfoSize(file);
  if (size == 0) return false;
  std::vector<char> block(size);
  if (!GetFileVersionInfo(file, size, block.data())) return false;
  const void* value = nullptr;
  uint32_t length = 0;
  if (!VerQueryValue(block.data(), size, "\\", &value, &length)) return false;
  std::memcpy(&info, value, sizeof info);
  return length == sizeof info;
}

TEST(FileVersionTest, ReadsTheFixedInfoOfPe32AndPe32Plus) {
  TempDir dir;
  for (bool plus : {false, true}) {
    const std::string file = dir.file(plus ? "x64.exe" : "x86.exe");
    TestPeImageOptions options;
    options.pe32Plus = plus;
    WriteFileBytes(file, BuildTestPeImage(0x00030002, 0x00010004, options));
    VS_FIXEDFILEINFO info{};
    ASSERT_TRUE(FixedInfoOf(file, info)) << plus;
    EXPECT_EQ(info.dwFileVersionMS, 0x00030002u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00010004u);
  }
}

TEST(FileVersionTest, FilesWithoutVersionInformation) {
  TempDir dir;
  TestPeImageOptions noResource;
  noResource.withVersionResource = false;
  TestPeImageOptions otherType;
  otherType.resourceType = 3;  // RT_ICON only
  const std::string good = BuildTestPeImage(1, 2);
  struct Case {
    const char* what;
    std::string bytes;
    int error;
  };
  // The offsets follow BuildTestPeImage's layout. A 0x60-byte cut ends inside the optional header,
  // which starts at 0x58 and needs 224 bytes, so it gives ENOEXEC. A cut at 0x260 keeps the whole
  // resource tree but ends inside the 92 bytes of version data at 0x258, so it gives ENODATA.
  const std::vector<Case> cases = {
      {"text file", "just text\n", ENOEXEC},
      {"empty file", "", ENOEXEC},
      {"MZ without PE", "MZ" + std::string(100, '\0'), ENOEXEC},
      {"truncated headers", good.substr(0, 0x60), ENOEXEC},
      {"no resource directory", BuildTestPeImage(1, 2, noResource), ENODATA},
      {"no version resource", BuildTestPeImage(1, 2, otherType), ENODATA},
      {"resource data cut off", good.substr(0, 0x200 + 0x60), ENODATA},
  };
  for (const Case& c : cases) {
    const std::string file = dir.file("f.bin");
    WriteFileBytes(file, c.bytes);
    // errno is cleared so that each expectation sees only the error of this call.
    errno = 0;
    EXPECT_EQ(GetFileVersionInfoSize(file), 0u) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  errno = 0;
  EXPECT_EQ(GetFileVersionInfoSize(dir.file("missing.exe")), 0u);
  EXPECT_EQ(errno, ENOENT);
}

// Damaged images (cut at any byte, or any byte of the headers and resource tree changed) give an
// answer, never a read outside the file.
TEST(FileVersionTest, DamagedImagesAreReadSafely) {
  TempDir dir;
  const std::string file = dir.file("damaged.exe");
  const std::string good = BuildTestPeImage(0x00010002, 0x00030004);
  // Tries every third length. A non-zero size is accepted only once the cut keeps the whole
  // version block, which ends at 0x200 + 0x58 + 92.
  for (size_t length = 0; length < good.size(); length += 3) {
    WriteFileBytes(file, good.substr(0, length));
    const uint32_t size = GetFileVersionInfoSize(file);
    EXPECT_TRUE(size == 0 || length >= 0x200 + 0x58 + 92) << length;
  }
  // Sets each byte before the version block to 0, 0xFF and 0x80 in turn. Whatever the headers then
  // say, a query that succeeds must still land on a block carrying the signature.
  for (size_t at = 0; at < 0x200 + 0x58; ++at) {
    for (char value : {'\x00', '\xff', '\x80'}) {
      std::string bytes = good;
      bytes[at] = value;
      WriteFileBytes(file, bytes);
      VS_FIXEDFILEINFO info{};
      if (FixedInfoOf(file, info)) {
        EXPECT_EQ(info.dwSignature, kFixedFileInfoSignature) << at;
      }
    }
  }
}

TEST(FileVersionTest, RootBlockNeedsTheSignature) {
  TempDir dir;
  TestPeImageOptions bad;
  bad.badFixedInfoSignature = true;
  const std::string file = dir.file("bad.exe");
  WriteFileBytes(file, BuildTestPeImage(1, 2, bad));
  const uint32_t size = GetFileVersionInfoSize(file);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfo(file, size, block.data()));
  const void* value = nullptr;
  uint32_t length = 0;
  EXPECT_FALSE(VerQueryValue(block.data(), size, "\\", &value, &length));
  // A block size of 10 is below the 92 bytes the root needs, so this query fails before the key is
  // compared.
  EXPECT_FALSE(VerQueryValue(block.data(), 10, "\\", &value, &length));
}

}  // namespace
