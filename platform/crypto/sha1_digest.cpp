#include "platform/crypto/sha1_digest.h"

#include <cryptopp/sha.h>

// Crypto++ (which the value cipher links already) rather than OpenSSL's EVP interface: the first
// EVP digest of a process loads OpenSSL's configuration and builds its algorithm tables, several
// times the work of the rest of the login dialog's settings, for one digest of a key text.
std::string Sha1Digest(std::string_view bytes) {
  CryptoPP::SHA1 sha1;
  std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
  sha1.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                       bytes.size());
  return digest;
}
