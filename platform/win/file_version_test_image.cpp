/*
 * Builds a 0x400-byte PE image for the version tests. It has a DOS header pointing to the PE
 * header at 0x40, a PE32 or PE32+ optional header with sixteen data directories, and one .rsrc
 * section that maps RVA 0x1000 to file offset 0x200. Below that sit a three-level resource tree
 * and a version block at 0x258. The options drop the resource directory entry, change the resource
 * type or spoil the fixed-info signature.
 */
#include "platform/win/file_version_test_image.h"

namespace {

void Put16(std::string& image, size_t at, uint32_t value) {
  image[at] = static_cast<char>(value & 0xFF);
  image[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string BuildTestPeImage(uint32_t fileVersionMS, uint32_t fileVersionLS, const TestPeImageOptions& options) {
  constexpr size_t kPe = 0x40, kRawRsrc = 0x200;
  constexpr uint32_t kRsrcRva = 0x1000;
  constexpr size_t kVersionInfo = 0x58, kVersionInfoSize = 92;
  // Every byte not written stays zero, so the named-entry counts, wType and the padding after the
  // key are all zero.
  std::string image(kRawRsrc + 0x200, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPe);
  image.replace(kPe, 4, std::string("PE\0\0", 4));

  const size_t coff = kPe + 4;
  const uint32_t optionalSize = options.pe32Plus ? 240 : 224;
  Put16(image, coff, options.pe32Plus ? 0x8664 : 0x14C);
  Put16(image, coff + 2, 1);  // sections
  Put16(image, coff + 16, optionalSize);
  Put16(image, coff + 18, 0x0102);

  const size_t optional = coff + 20;
  const size_t directories = optional + (options.pe32Plus ? 112 : 96);
  Put16(image, optional, options.pe32Plus ? 0x20B : 0x10B);
  Put32(image, directories - 4, 16);  // NumberOfRvaAndSizes
  if (options.withVersionResource) {
    Put32(image, directories + 2 * 8, kRsrcRva);
    Put32(image, directories + 2 * 8 + 4, 0x200);
  }

  const size_t section = optional + optionalSize;
  image.replace(section, 8, std::string(".rsrc\0\0\0", 8));
  Put32(image, section + 8, 0x200);      // VirtualSize
  Put32(image, section + 12, kRsrcRva);  // VirtualAddress
  Put32(image, section + 16, 0x200);     // SizeOfRawData
  Put32(image, section + 20, kRawRsrc);  // PointerToRawData

  // Resource tree: type -> name -> language -> data entry.
  const size_t r = kRawRsrc;
  // Each directory has exactly one id entry. The type directory points to the name directory at
  // +0x18, name 1 points to the language directory at +0x30, and the language entry has no
  // subdirectory flag, so it leads to the data entry at +0x48.
  Put16(image, r + 14, 1);
  Put32(image, r + 16, options.resourceType);
  Put32(image, r + 20, 0x80000000u | 0x18);
  Put16(image, r + 0x18 + 14, 1);
  Put32(image, r + 0x18 + 16, 1);
  Put32(image, r + 0x18 + 20, 0x80000000u | 0x30);
  Put16(image, r + 0x30 + 14, 1);
  Put32(image, r + 0x30 + 16, 0x0405);
  Put32(image, r + 0x30 + 20, 0x48);
  // The data RVA 0x1058 maps through the section back to offset 0x200 + 0x58 = 0x258.
  Put32(image, r + 0x48, kRsrcRva + kVersionInfo);
  Put32(image, r + 0x48 + 4, kVersionInfoSize);

  const size_t v = r + kVersionInfo;
  Put16(image, v, kVersionInfoSize);
  // wValueLength is set to 52, the size of VS_FIXEDFILEINFO. The key with its null ends at v + 38,
  // and padding to 4 bytes puts the fixed info at v + 40, the offset VerQueryValue expects.
  Put16(image, v + 2, 52);
  const char16_t key[] = u"VS_VERSION_INFO";
  for (size_t i = 0; i < sizeof key / 2; ++i) Put16(image, v + 6 + 2 * i, key[i]);
  // Only the signature, the structure version and the file and product versions are written. The
  // block's 40 + 52 = 92 bytes end exactly at kVersionInfoSize.
  const size_t fixed = v + 40;
  Put32(image, fixed, options.badFixedInfoSignature ? 0x12345678u : 0xFEEF04BDu);
  Put32(image, fixed + 4, 0x00010000);
  Put32(image, fixed + 8, fileVersionMS);
  Put32(image, fixed + 12, fileVersionLS);
  Put32(image, fixed + 16, fileVersionMS);
  Put32(image, fixed + 20, fileVersionLS);
  return image;
}
