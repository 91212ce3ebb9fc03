// libFuzzer target: the texts an installer hands to the setup exports.
//
// Input: the first byte chooses the reader, the rest is its text.
//   0: a UTF-16 text of an export (pairs of bytes, little-endian, up to the first null)
//   1: the personal-number decoder: 8 bytes of date number (IEEE-754 double), then the code
//   2: a version text
// Contract: the UTF-16 text becomes well-formed UTF-8 that converts back to the same text when
// the input held no unpaired surrogate. The decoder raises EHVInvalidRCError with its prefix and
// an empty result, or gives a personal number ending in the four decoded alphabet characters.
// A version text raises EConvertError or gives a version whose four-part text reads back to it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/version.h"
#include "platform/base/text_encoding.h"
#include "setup/hv_rc.h"
#include "setup/setup_ctrls.h"
#include "tools/testsupport/fuzz_check.h"

namespace {

bool IsWellFormedUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return false;
    uint32_t code = length == 1 ? c : c & (0x7f >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

bool HasUnpairedSurrogate(const std::u16string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xd800 && s[i] <= 0xdbff) {
      if (i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
        ++i;
        continue;
      }
      return true;
    }
    if (s[i] >= 0xdc00 && s[i] <= 0xdfff) return true;
  }
  return false;
}

void ExportText(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  const std::string utf8 = PWideCharToString(text.c_str());
  FUZZ_CHECK(IsWellFormedUtf8(utf8));
  if (!HasUnpairedSurrogate(text)) FUZZ_CHECK(Utf8ToUtf16(utf8) == text);
}

void PersonalNumber(const uint8_t* data, size_t size) {
  if (size < sizeof(double)) return;
  double date;
  std::memcpy(&date, data, sizeof date);
  const std::string code(reinterpret_cast<const char*>(data) + sizeof date, size - sizeof date);
  THVRCRec rc;
  rc.SetRC("x");
  try {
    THVRCCode::Create(code, TDateTime{date}).GetRC(rc);
  } catch (const EHVInvalidRCError& e) {
    FUZZ_CHECK(e.Message().rfind("Chyba při kódování rodného čísla", 0) == 0);
    FUZZ_CHECK(rc.FRC.empty());
    return;
  } catch (const EConvertError&) {
    FUZZ_CHECK(rc.FRC.empty());  // a date number that is no date
    return;
  }
  FUZZ_CHECK(rc.FRC.size() >= 4);
  for (size_t i = rc.FRC.size() - 4; i < rc.FRC.size(); ++i)
    FUZZ_CHECK(HVRCScheme::kAlphabet.find(rc.FRC[i]) != std::string_view::npos);
  FUZZ_CHECK(HVRCScheme::kAlphabet.find(rc.FRC1) != std::string_view::npos);
}

void VersionText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  THDBVersion version;
  try {
    version = THDBVersion(text);
  } catch (const EConvertError&) {
    return;
  }
  const std::string four = version;
  FUZZ_CHECK(THDBVersion(four) == version);
  for (int precision = 1; precision <= 4; ++precision) {
    const THDBVersion cut(version.GetAsString(precision));
    FUZZ_CHECK(cut.Major() == version.Major());
    FUZZ_CHECK(precision < 4 || cut == version);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      ExportText(data + 1, size - 1);
      break;
    case 1:
      PersonalNumber(data + 1, size - 1);
      break;
    default:
      VersionText(data + 1, size - 1);
      break;
  }
  return 0;
}
