#pragma once
// The sealing of a hive file, shared by the hive's reader and writer and its fuzzer. Internal to
// platform_registry.

#include <cstddef>
#include <string>
#include <string_view>

// The end record that seals `body` (every byte before it) holding `records` records:
// "E <records> <checksum>\n", the checksum the FNV-1a (64-bit) of `body` in 16 lower-case hex
// digits.
std::string HiveEndRecord(size_t records, std::string_view body);
