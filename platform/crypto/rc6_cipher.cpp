/*
 * Wraps the Crypto++ RC6 block cipher in a component that keeps a feedback register between calls.
 * Init keys both directions and enciphers a zero block to make the initial vector, which seeds the
 * register. The CFB-8 routines and DecryptCBC then read and advance that register, so the order of
 * calls on one object matters. Reset returns the register to the initial vector. The block and
 * mode methods throw until Init has run.
 */
#include "platform/crypto/rc6_cipher.h"

#include <crypto++/rc6.h>

#include <cstring>

#include "platform/base/exceptions.h"

struct TDCP_rc6::Impl {
  CryptoPP::RC6::Encryption encryption;
  CryptoPP::RC6::Decryption decryption;
};

// Impl keeps the Crypto++ types out of the header. Because of the unique_ptr, the destructor is
// defined here, where Impl is complete.
TDCP_rc6::TDCP_rc6() : impl_(std::make_unique<Impl>()) {}

TDCP_rc6::~TDCP_rc6() = default;

void TDCP_rc6::Init(std::string_view key) {
  if (key.empty() || key.size() > 255) throw Exception("RC6: invalid key size");
  const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(key.data());
  // The checked SetKey admits only 16, 24 and 32 bytes; RC6 itself takes any length up to 255,
  // and the stored values use the 20-byte SHA-1 digest as key.
  impl_->encryption.UncheckedSetKey(bytes, static_cast<unsigned>(key.size()), CryptoPP::g_nullNameValuePairs);
  impl_->decryption.UncheckedSetKey(bytes, static_cast<unsigned>(key.size()), CryptoPP::g_nullNameValuePairs);
  // The flag is set before the EncryptBlock below, whose CheckInitialized would otherwise throw
  // while making the initial vector.
  initialized_ = true;
  const Block zero{};
  EncryptBlock(zero.data(), iv_.data());
  // A new Init therefore restarts the register, even on an object already used with another key.
  register_ = iv_;
}

void TDCP_rc6::Reset() { register_ = iv_; }

void TDCP_rc6::CheckInitialized() const {
  if (!initialized_) throw Exception("RC6: cipher not initialized");
}

void TDCP_rc6::EncryptBlock(const uint8_t* in, uint8_t* out) const {
  CheckInitialized();
  impl_->encryption.ProcessBlock(in, out);
}

void TDCP_rc6::DecryptBlock(const uint8_t* in, uint8_t* out) const {
  CheckInitialized();
  impl_->decryption.ProcessBlock(in, out);
}

std::string TDCP_rc6::EncryptCFB8bit(std::string_view plain) {
  CheckInitialized();
  std::string out(plain.size(), '\0');
  Block keystream{};
  for (size_t i = 0; i < plain.size(); ++i) {
    EncryptBlock(register_.data(), keystream.data());
    // Only the first keystream byte is used for each input byte, so every byte costs one full
    // block encipherment.
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ keystream[0]);
    // Shifting and then appending the cipher byte means that after 16 bytes the register holds
    // exactly the last 16 cipher bytes.
    std::memmove(register_.data(), register_.data() + 1, kBlockBytes - 1);
    register_[kBlockBytes - 1] = c;
    out[i] = static_cast<char>(c);
  }
  return out;
}

std::string TDCP_rc6::DecryptCFB8bit(std::string_view cipher) {
  CheckInitialized();
  std::string out(cipher.size(), '\0');
  Block keystream{};
  for (size_t i = 0; i < cipher.size(); ++i) {
    // CFB deciphers with the forward direction too. Feeding back the cipher byte it read keeps the
    // register in step with what EncryptCFB8bit produced.
    EncryptBlock(register_.data(), keystream.data());
    const auto c = static_cast<uint8_t>(cipher[i]);
    std::memmove(register_.data(), register_.data() + 1, kBlockBytes - 1);
    register_[kBlockBytes - 1] = c;
    out[i] = static_cast<char>(c ^ keystream[0]);
  }
  return out;
}

std::string TDCP_rc6::DecryptCBC(std::string_view cipher) {
  CheckInitialized();
  std::string out(cipher.size(), '\0');
  // For 37 bytes, whole is 32: two blocks go through CBC and the last 5 bytes through the
  // partial-block branch.
  const size_t whole = cipher.size() / kBlockBytes * kBlockBytes;
  Block plain{};
  for (size_t i = 0; i < whole; i += kBlockBytes) {
    const auto* in = reinterpret_cast<const uint8_t*>(cipher.data() + i);
    DecryptBlock(in, plain.data());
    for (int j = 0; j < kBlockBytes; ++j) out[i + j] = static_cast<char>(plain[j] ^ register_[j]);
    // The cipher block, not the plain block, becomes the register. The next block, and a later
    // call, chain from it.
    std::memcpy(register_.data(), in, kBlockBytes);
  }
  if (whole < cipher.size()) {
    Block keystream{};
    // The register is not advanced after the partial block, so a following call starts from the
    // last whole cipher block.
    EncryptBlock(register_.data(), keystream.data());
    for (size_t j = whole; j < cipher.size(); ++j) {
      out[j] = static_cast<char>(static_cast<uint8_t>(cipher[j]) ^ keystream[j - whole]);
    }
  }
  return out;
}
