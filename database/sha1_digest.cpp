/*
 * Computes the SHA-1 digest of a byte string through OpenSSL's EVP_Digest, returning the raw 20
 * bytes and raising Exception on failure.
 */
#include "database/sha1_digest.h"

#include <openssl/evp.h>

#include "platform/base/exceptions.h"

std::string Sha1Digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw Exception("SHA-1 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}
