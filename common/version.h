#pragma once
// The four-part version number major.minor.release.build. Each part is an unsigned 16-bit number;
// the four are packed into one signed 64-bit value (major highest), so that ordering versions is
// ordering numbers. A major of 32768 or more makes the packed value negative, and such a version
// orders below 0.0.0.0.
//
// Besides the packed value a version carries a 32-bit tag `i`: conversions from text set it to 1,
// other code may set it as it likes; equality and ordering never look at it.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

struct THDBVersion {
  int32_t i = 0;        // tag; not compared
  int64_t Version = 0;  // Major·2^48 + Minor·2^32 + Release·2^16 + Build, two's complement

  THDBVersion() = default;
  // The four parts; the tag keeps its initial value.
  THDBVersion(uint16_t AMajor, uint16_t AMinor, uint16_t ARelease, uint16_t ABuild);
  // Conversion from text (StrToVersion); the tag becomes 1. An unparsable part raises EConvertError.
  template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
  THDBVersion(const Text& AValue) {
    Create(std::string_view(AValue));
  }

  static THDBVersion FromValue(int64_t AVersion) {
    THDBVersion v;
    v.Version = AVersion;
    return v;
  }

  // Views of the packed value. Writing through one view changes the others.
  uint32_t LS() const { return static_cast<uint32_t>(static_cast<uint64_t>(Version)); }
  uint32_t MS() const { return static_cast<uint32_t>(static_cast<uint64_t>(Version) >> 32); }
  uint16_t Build() const { return Quarter(0); }
  uint16_t Release() const { return Quarter(1); }
  uint16_t Minor() const { return Quarter(2); }
  uint16_t Major() const { return Quarter(3); }
  void SetLS(uint32_t value) { Version = EncodeVersion(MS(), value); }
  void SetMS(uint32_t value) { Version = EncodeVersion(value, LS()); }
  void SetBuild(uint16_t value) { SetQuarter(0, value); }
  void SetRelease(uint16_t value) { SetQuarter(1, value); }
  void SetMinor(uint16_t value) { SetQuarter(2, value); }
  void SetMajor(uint16_t value) { SetQuarter(3, value); }

  // Version := 0; the tag is unchanged.
  void Clear() { Version = 0; }
  // Clear, then the four parts; the tag is unchanged.
  void Create(uint16_t AMajor, uint16_t AMinor, uint16_t ARelease, uint16_t ABuild);
  // Clear, then value from StrToVersion and tag 1. On a conversion error the value stays cleared
  // and the error propagates.
  void Create(std::string_view AVersion);
  // FormatVersionStr of the four parts with APrecision (1..4) parts.
  std::string GetAsString(int32_t APrecision) const;
  // VersionToStr: always four parts.
  operator std::string() const;

  // v1 - v2 in 64-bit two's complement: it wraps around, it never overflows.
  static int64_t CompareVersions(int64_t v1, int64_t v2);
  template <std::same_as<THDBVersion> V>
  static int64_t CompareVersions(const V& v1, const V& v2) {
    return CompareVersions(v1.Version, v2.Version);
  }
  // Both texts through StrToVersion; a conversion error of either propagates.
  static int64_t CompareVersions(std::string_view v1, std::string_view v2);

  // Result is the high half (MS) of Value; LS receives the low half.
  static uint32_t DecodeVersion(int64_t Value, uint32_t& LS);
  static void DecodeVersion(int64_t Value, uint16_t& verMajor, uint16_t& verMinor, uint16_t& verRelease,
                            uint16_t& verBuild);
  static int64_t EncodeVersion(uint32_t MS, uint32_t LS);
  static int64_t EncodeVersion(uint16_t verMajor, uint16_t verMinor, uint16_t verRelease, uint16_t verBuild);

  // The leading APrecision parts ("%d", "%d.%d", ...). A precision outside 1..4 raises Exception
  // "Neplatný počet číslic \"<precision>\" pro řetězec verze".
  static std::string FormatVersionStr(uint16_t AMajor, uint16_t AMinor, uint16_t ARelease, uint16_t ABuild,
                                      int32_t APrecision);
  static std::string FormatVersionStr(int64_t AVersion, int32_t APrecision);

  // Parses up to four dot-separated parts, not trimmed. A missing part is 0; each present part
  // goes through StrToInt (its EConvertError propagates, also for an empty part) and is cut to
  // its low 16 bits. Text after the fourth part is ignored. Result is MS; AVersionLS gets LS.
  static uint32_t StrToVersion(std::string_view AValue, uint32_t& AVersionLS);
  static int64_t StrToVersion(std::string_view AValue);

  friend bool operator==(const THDBVersion& a, const THDBVersion& b) { return a.Version == b.Version; }
  friend bool operator!=(const THDBVersion& a, const THDBVersion& b) { return a.Version != b.Version; }
  friend bool operator<(const THDBVersion& a, const THDBVersion& b) { return a.Version < b.Version; }
  friend bool operator<=(const THDBVersion& a, const THDBVersion& b) { return a.Version <= b.Version; }
  friend bool operator>(const THDBVersion& a, const THDBVersion& b) { return a.Version > b.Version; }
  friend bool operator>=(const THDBVersion& a, const THDBVersion& b) { return a.Version >= b.Version; }

 private:
  uint16_t Quarter(int index) const {
    return static_cast<uint16_t>(static_cast<uint64_t>(Version) >> (16 * index));
  }
  void SetQuarter(int index, uint16_t value) {
    const uint64_t mask = uint64_t{0xFFFF} << (16 * index);
    const uint64_t bits = (static_cast<uint64_t>(Version) & ~mask) | (uint64_t{value} << (16 * index));
    Version = static_cast<int64_t>(bits);
  }
};

// StrToVersion, then FormatVersionStr with APrecision parts: the canonical form of a version text.
std::string NormalizeVersionStr(std::string_view AVersion, int32_t APrecision);
// major.minor.release.build
std::string VersionToStr(const THDBVersion& AVersion);
// GetAsString of the version with APrecision parts.
std::string FormatVersion(const THDBVersion& AVersion, int32_t APrecision);
