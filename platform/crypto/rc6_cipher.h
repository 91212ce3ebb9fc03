#pragma once
// The RC6 cipher component of the settings store: RC6 (32-bit words, 20 rounds, 128-bit block)
// with a key of any length from 1 to 255 bytes, in the two modes the stored values use.
//
// Init sets the key and makes the initial vector the encipherment of a zero block; the
// feedback register starts equal to it. Every mode call continues from the register as the
// previous call left it; Reset puts it back to the initial vector.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TDCP_rc6 {
 public:
  static constexpr int kBlockBytes = 16;
  using Block = std::array<uint8_t, kBlockBytes>;

  TDCP_rc6();
  ~TDCP_rc6();
  TDCP_rc6(const TDCP_rc6&) = delete;
  TDCP_rc6& operator=(const TDCP_rc6&) = delete;

  // Properties the forms give the component; informative only.
  std::string Algorithm = "RC6";
  int MaxKeySize = 2048;  // bits
  int BlockSize = 128;    // bits

  // Raises Exception for an empty or longer than 255-byte key.
  void Init(std::string_view key);
  void Reset();
  bool Initialized() const { return initialized_; }
  const Block& InitialVector() const { return iv_; }

  void EncryptBlock(const uint8_t* in, uint8_t* out) const;
  void DecryptBlock(const uint8_t* in, uint8_t* out) const;

  // 8-bit cipher feedback: per byte, encipher the register, XOR its first byte with the input,
  // shift the register one byte towards its start and put the cipher byte last.
  std::string EncryptCFB8bit(std::string_view plain);
  std::string DecryptCFB8bit(std::string_view cipher);

  // CBC: each whole block is deciphered and XORed with the previous cipher block (the register
  // for the first); a final partial block of n bytes is XORed with the first n bytes of the
  // encipherment of the last whole cipher block (of the register when there is none).
  std::string DecryptCBC(std::string_view cipher);

 private:
  void CheckInitialized() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool initialized_ = false;
  Block iv_{};
  Block register_{};
};
