#pragma once
// SHA-512 of bytes straight from OpenSSL's one-shot digest: the reference the tests hold the
// system's digests (stored file digests, prefetched digests) against.
#include <array>
#include <cstdint>
#include <string_view>

std::array<uint8_t, 64> ReferenceSha512(std::string_view bytes);
