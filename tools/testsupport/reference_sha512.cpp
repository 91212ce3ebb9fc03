/*
 * Computes SHA-512 with OpenSSL's one-shot EVP_Digest and throws unless the call succeeds and
 * writes exactly 64 bytes.
 */
#include "tools/testsupport/reference_sha512.h"

#include <openssl/evp.h>

#include <stdexcept>

std::array<uint8_t, 64> ReferenceSha512(std::string_view bytes) {
  std::array<uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha512(), nullptr) != 1 ||
      length != digest.size())
    throw std::runtime_error("SHA-512 of the reference failed");
  return digest;
}
