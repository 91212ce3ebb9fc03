#pragma once
// The OLE VARIANT and BSTR as the setup library and its installer exchange them. Header-only, so
// that both sides share one layout and one allocator (the C library's): a BSTR points at its
// UTF-16 characters, preceded by a 32-bit byte length and followed by a null character.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using BSTR = char16_t*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_I8 = 20;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int32_t lVal;
    int64_t llVal;
    double dblVal;
    double date;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    void* byref;
  };
};

// A new BSTR holding the characters, or null when the allocation fails.
inline BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + (size_t{length} + 1) * sizeof(char16_t)));
  if (!block) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text && length) std::memcpy(chars, text, bytes);
  chars[length] = u'\0';
  return chars;
}

inline BSTR SysAllocString(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

inline void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

inline uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / static_cast<uint32_t>(sizeof(char16_t));
}

inline void VariantInit(VARIANT* v) { std::memset(v, 0, sizeof *v); }

// Releases what the variant owns (its BSTR; the other kinds used here own nothing) and leaves it
// VT_EMPTY.
inline void VariantClear(VARIANT* v) {
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
}
