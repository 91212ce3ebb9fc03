#pragma once
// Test data that does not compress, so that an archive is as large as its data.

#include <cstdint>
#include <string>

inline std::string NoiseBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}
