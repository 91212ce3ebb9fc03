/*
 * Converts four-part versions between text, separate parts and the packed 64-bit value, in both
 * directions. StrToVersion calls GetNextVersionPart four times on one shrinking view, cuts each
 * part to 16 bits and joins the two 32-bit halves with EncodeVersion. Formatting goes the other
 * way, through DecodeVersion or the quarter views, then FormatVersionStr. Both Create overloads
 * clear the value before assigning it, so a conversion that throws leaves it 0. Only the text form
 * sets the tag to 1.
 */
#include "common/version.h"

#include "platform/base/conversions.h"
#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace {

// Takes the next part from the front of `rest`: the text up to the first dot (the dot is
// consumed), or all of it. An exhausted text gives 0 without a conversion.
uint16_t GetNextVersionPart(std::string_view& rest) {
  if (rest.empty()) return 0;
  std::string_view part;
  const size_t dot = rest.find('.');
  // Last part: the whole rest is taken and rest is emptied, so every later call returns 0.
  if (dot == std::string_view::npos) {
    part = rest;
    rest = {};
  } else {
    part = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
  }
  // Cut to the low 16 bits in two's complement: -1 becomes 65535, 65536 becomes 0.
  return static_cast<uint16_t>(static_cast<uint32_t>(StrToInt(part)));
}

}  // namespace

THDBVersion::THDBVersion(uint16_t AMajor, uint16_t AMinor, uint16_t ARelease, uint16_t ABuild) {
  Create(AMajor, AMinor, ARelease, ABuild);
}

void THDBVersion::Create(uint16_t AMajor, uint16_t AMinor, uint16_t ARelease, uint16_t ABuild) {
  Clear();
  Version = EncodeVersion(AMajor, AMinor, ARelease, ABuild);
}

void THDBVersion::Create(std::string_view AVersion) {
  // Clear comes before the parse that may throw. On EConvertError, Version stays 0 and i keeps its
  // old value, because the two assignments below are never reached.
  Clear();
  const int64_t value = StrToVersion(AVersion);
  Version = value;
  i = 1;
}

// Reads each quarter of the packed value and formats it. A precision outside 1..4 throws from
// FormatVersionStr.
std::string THDBVersion::GetAsString(int32_t APrecision) const {
  return FormatVersionStr(Major(), Minor(), Release(), Build(), APrecision);
}

THDBVersion::operator std::string() const { return VersionToStr(*this); }

int64_t THDBVersion::CompareVersions(int64_t v1, int64_t v2) {
  // Unsigned subtraction wraps by definition; the conversion back is modular since C++20.
  return static_cast<int64_t>(static_cast<uint64_t>(v1) - static_cast<uint64_t>(v2));
}

int64_t THDBVersion::CompareVersions(std::string_view v1, std::string_view v2) {
  const int64_t first = StrToVersion(v1);
  const int64_t second = StrToVersion(v2);
  return CompareVersions(first, second);
}

uint32_t THDBVersion::DecodeVersion(int64_t Value, uint32_t& LS) {
  const uint64_t bits = static_cast<uint64_t>(Value);
  LS = static_cast<uint32_t>(bits);
  return static_cast<uint32_t>(bits >> 32);
}

void THDBVersion::DecodeVersion(int64_t Value, uint16_t& verMajor, uint16_t& verMinor, uint16_t& verRelease,
                                uint16_t& verBuild) {
  const uint64_t bits = static_cast<uint64_t>(Value);
  // Each shift brings one quarter to the bottom, and the cast keeps only its low 16 bits. Shifting
  // the unsigned copy avoids sign extension when the packed value is negative.
  verMajor = static_cast<uint16_t>(bits >> 48);
  verMinor = static_cast<uint16_t>(bits >> 32);
  verRelease = static_cast<uint16_t>(bits >> 16);
  verBuild = static_cast<uint16_t>(bits);
}

int64_t THDBVersion::EncodeVersion(uint32_t MS, uint32_t LS) {
  // MS is widened before the shift so it fills bits 32..63. The cast back makes an MS of
  // 0x80000000 or more negative; both halves 0xFFFFFFFF give -1.
  return static_cast<int64_t>((uint64_t{MS} << 32) | LS);
}

int64_t THDBVersion::EncodeVersion(uint16_t verMajor, uint16_t verMinor, uint16_t verRelease, uint16_t verBuild) {
  const uint32_t ms = (uint32_t{verMajor} << 16) | verMinor;
  const uint32_t ls = (uint32_t{verRelease} << 16) | verBuild;
  return EncodeVersion(ms, ls);
}

std::string THDBVersion::FormatVersionStr(uint16_t AMajor, uint16_t AMinor, uint16_t ARelease, uint16_t ABuild,
                                          int32_t APrecision) {
  // Widened to unsigned, so each part prints in 0..65535.
  const unsigned a = AMajor, b = AMinor, c = ARelease, d = ABuild;
  switch (APrecision) {
    case 1: return Format("%d", a);
    case 2: return Format("%d.%d", a, b);
    case 3: return Format("%d.%d.%d", a, b, c);
    case 4: return Format("%d.%d.%d.%d", a, b, c, d);
    // Any precision outside 1..4, including 0 and negatives, throws Exception rather than
    // EConvertError.
    default: throw Exception(Format("Neplatný počet číslic \"%d\" pro řetězec verze", APrecision));
  }
}

std::string THDBVersion::FormatVersionStr(int64_t AVersion, int32_t APrecision) {
  uint16_t major, minor, release, build;
  // Splitting into parts first means -1 formats as 65535.65535.65535.65535, not as a signed
  // number.
  DecodeVersion(AVersion, major, minor, release, build);
  return FormatVersionStr(major, minor, release, build, APrecision);
}

uint32_t THDBVersion::StrToVersion(std::string_view AValue, uint32_t& AVersionLS) {
  std::string_view rest = AValue;
  const uint32_t major = GetNextVersionPart(rest);
  const uint32_t minor = GetNextVersionPart(rest);
  const uint32_t release = GetNextVersionPart(rest);
  const uint32_t build = GetNextVersionPart(rest);
  // AVersionLS is written only after all four parts parsed, so on a throw the caller's variable is
  // untouched.
  AVersionLS = (release << 16) | build;
  return (major << 16) | minor;
}

int64_t THDBVersion::StrToVersion(std::string_view AValue) {
  uint32_t ls = 0;
  const uint32_t ms = StrToVersion(AValue, ls);
  return EncodeVersion(ms, ls);
}

std::string NormalizeVersionStr(std::string_view AVersion, int32_t APrecision) {
  return THDBVersion::FormatVersionStr(THDBVersion::StrToVersion(AVersion), APrecision);
}

std::string VersionToStr(const THDBVersion& AVersion) { return AVersion.GetAsString(4); }

std::string FormatVersion(const THDBVersion& AVersion, int32_t APrecision) { return AVersion.GetAsString(APrecision); }
