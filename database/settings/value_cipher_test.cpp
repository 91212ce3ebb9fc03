// Known-answer tests of the value cipher: RC6 against the published test vectors and an
// independent implementation written from the published algorithm, SHA-1, and whole stored
// values.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "database/settings/hv_registry.h"
#include "platform/base/base64.h"
#include "platform/base/text_encoding.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/crypto/sha1_digest.h"

namespace {

// Turns each pair of hex digits into one byte; a trailing odd digit is dropped.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Uses lower-case digits, so results compare directly with the vectors' strings.
std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// RC6-32/20/b as published: key schedule and encryption of one block, nothing shared with the
// code under test.
class ReferenceRc6 {
 public:
  // Loads the key bytes into little-endian 32-bit words, with at least one word so that an empty
  // key still has an L array. It seeds S from the P and Q constants, then mixes S and L in 3 ×
  // max(c, 44) steps, which is 132 steps for a 16-byte key.
  explicit ReferenceRc6(const std::string& key) {
    constexpr uint32_t P = 0xB7E15163u, Q = 0x9E3779B9u;
    const size_t c = std::max<size_t>(1, (key.size() + 3) / 4);
    std::vector<uint32_t> L(c, 0);
    for (size_t i = key.size(); i-- > 0;) L[i / 4] = (L[i / 4] << 8) + static_cast<uint8_t>(key[i]);
    S_[0] = P;
    for (int i = 1; i < kT; ++i) S_[i] = S_[i - 1] + Q;
    uint32_t A = 0, B = 0;
    size_t i = 0, j = 0;
    for (size_t s = 0; s < 3 * std::max<size_t>(c, kT); ++s) {
      A = S_[i] = Rotl(S_[i] + A + B, 3);
      B = L[j] = Rotl(L[j] + A + B, A + B);
      i = (i + 1) % kT;
      j = (j + 1) % c;
    }
  }

  // Reads the block as four little-endian words and runs 20 rounds of the quadratic-and-rotate
  // step, with the four words moving one place each round. The words are written back
  // little-endian.
  std::string Encrypt(const std::string& block) const {
    uint32_t w[4];
    for (int k = 0; k < 4; ++k) {
      w[k] = 0;
      for (int b = 3; b >= 0; --b) w[k] = (w[k] << 8) | static_cast<uint8_t>(block[4 * k + b]);
    }
    uint32_t A = w[0], B = w[1], C = w[2], D = w[3];
    B += S_[0];
    D += S_[1];
    for (int r = 1; r <= kRounds; ++r) {
      const uint32_t t = Rotl(B * (2 * B + 1), 5);
      const uint32_t u = Rotl(D * (2 * D + 1), 5);
      A = Rotl(A ^ t, u) + S_[2 * r];
      C = Rotl(C ^ u, t) + S_[2 * r + 1];
      const uint32_t oldA = A;
      A = B;
      B = C;
      C = D;
      D = oldA;
    }
    A += S_[2 * kRounds + 2];
    C += S_[2 * kRounds + 3];
    std::string out(16, '\0');
    const uint32_t o[4] = {A, B, C, D};
    for (int k = 0; k < 4; ++k) {
      for (int b = 0; b < 4; ++b) out[4 * k + b] = static_cast<char>((o[k] >> (8 * b)) & 0xFF);
    }
    return out;
  }

  // The stored forms, written out step by step.
  std::string Cfb8(const std::string& plain) const {
    // The shift register starts as the encryption of a block of zero bytes, the same start state
    // the tests expect the cipher under test to use.
    std::string reg = Encrypt(std::string(16, '\0'));
    std::string out;
    for (char p : plain) {
      // Each plain byte is XORed with the first byte of the register's encryption, and the
      // resulting cipher byte is shifted in at the register's end, so a 5-byte text costs five
      // block encryptions.
      const char c = static_cast<char>(p ^ Encrypt(reg)[0]);
      reg = reg.substr(1) + c;
      out += c;
    }
    return out;
  }
  std::string CbcWithPartialBlock(const std::string& plain) const {
    std::string prev = Encrypt(std::string(16, '\0'));
    std::string out;
    size_t i = 0;
    for (; i + 16 <= plain.size(); i += 16) {
      std::string x = plain.substr(i, 16);
      for (int k = 0; k < 16; ++k) x[k] = static_cast<char>(x[k] ^ prev[k]);
      prev = Encrypt(x);
      out += prev;
    }
    // A tail shorter than 16 bytes is XORed with the encryption of the last cipher block, or of
    // the start block when there is no full block. The output therefore has exactly the plain
    // text's length.
    const std::string pad = Encrypt(prev);
    for (size_t k = 0; i + k < plain.size(); ++k) out += static_cast<char>(plain[i + k] ^ pad[k]);
    return out;
  }

 private:
  static constexpr int kRounds = 20;
  static constexpr int kT = 2 * kRounds + 4;
  // Only the low five bits of n count. The zero case returns x unchanged because shifting a 32-bit
  // value by 32 is undefined in C++.
  static uint32_t Rotl(uint32_t x, uint32_t n) {
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
  }
  uint32_t S_[kT];
};

struct Rc6Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The test vectors published with the RC6 algorithm.
const std::vector<Rc6Vector> kPublishedVectors = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
    {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "6cd61bcb190b30384e8a3f168690ae82"},
    {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
     "688329d019e505041e52e92af95291d4"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "8f5fbd0510d15fa893fa3fda6e857ec2"},
    {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
     "c8241816f0d7e48920ad16a1674e5d48"},
};

// Each vector is checked three ways: the cipher under test, the reference class, and a decryption
// back to the plain block.
TEST(Rc6Test, PublishedVectors) {
  for (const Rc6Vector& v : kPublishedVectors) {
    TDCP_rc6 cipher;
    cipher.Init(FromHex(v.key));
    const std::string plain = FromHex(v.plain);
    std::string out(16, '\0');
    cipher.EncryptBlock(reinterpret_cast<const uint8_t*>(plain.data()), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(ToHex(out), v.cipher) << v.key;
    EXPECT_EQ(ToHex(ReferenceRc6(FromHex(v.key)).Encrypt(plain)), v.cipher) << "reference, " << v.key;
    std::string back(16, '\0');
    cipher.DecryptBlock(reinterpret_cast<const uint8_t*>(out.data()), reinterpret_cast<uint8_t*>(back.data()));
    EXPECT_EQ(back, plain);
  }
}

// Key lengths outside 16/24/32 (the stored values use 20 bytes) agree with the reference.
TEST(Rc6Test, OtherKeyLengthsAgreeWithTheReference) {
  const std::string block = FromHex("02132435465768798a9bacbdcedfe0f1");
  // Lengths from 1 to 255 are accepted and match the reference; the throws below mark 0 and 256 as
  // rejected.
  for (size_t length : {1u, 5u, 20u, 31u, 64u, 255u}) {
    std::string key;
    // A fixed byte pattern, so each length gets a repeatable key that both implementations
    // receive.
    for (size_t i = 0; i < length; ++i) key += static_cast<char>(i * 37 + 11);
    TDCP_rc6 cipher;
    cipher.Init(key);
    std::string out(16, '\0');
    cipher.EncryptBlock(reinterpret_cast<const uint8_t*>(block.data()), reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(ToHex(out), ToHex(ReferenceRc6(key).Encrypt(block))) << length;
  }
  TDCP_rc6 cipher;
  EXPECT_THROW(cipher.Init(""), Exception);
  EXPECT_THROW(cipher.Init(std::string(256, 'k')), Exception);
}

TEST(Rc6Test, ModesAgreeWithTheReference) {
  // The key is the 20-byte SHA-1 digest of the default key text, the key length the stored values
  // use.
  const std::string key = Sha1Digest("5$9):!~#^");
  const ReferenceRc6 reference(key);
  // The lengths cover an empty text, texts shorter than a block, exactly one block, and full
  // blocks with a tail.
  for (size_t length : {0u, 1u, 15u, 16u, 20u, 33u, 48u}) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>('A' + i % 26);
    TDCP_rc6 cipher;
    cipher.Init(key);
    const std::string cfb = cipher.EncryptCFB8bit(plain);
    EXPECT_EQ(ToHex(cfb), ToHex(reference.Cfb8(plain))) << length;
    // Reset before each further operation, so that each one starts from the same state as the
    // reference.
    cipher.Reset();
    EXPECT_EQ(cipher.DecryptCFB8bit(cfb), plain) << length;
    cipher.Reset();
    EXPECT_EQ(cipher.DecryptCBC(reference.CbcWithPartialBlock(plain)), plain) << length;
  }
}

TEST(Sha1Test, KnownDigests) {
  EXPECT_EQ(ToHex(Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ToHex(Sha1Digest("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Whole values as the store writes them.
class StoredValueTest : public ::testing::Test {
 protected:
  // store_ holds a raw pointer to cipher_. Members are destroyed in reverse order of declaration,
  // so cipher_ and env_ outlive store_.
  StoredValueTest() { store_.DCP_RC6 = &cipher_; }
  TDCP_rc6 cipher_;
  MemRegistryEnv env_;
  THVRegistry store_{&env_};
};

TEST_F(StoredValueTest, EncryptStringIsBase64OfCfb8OfAnsi) {
  const ReferenceRc6 reference(Sha1Digest("5$9):!~#^"));
  for (const std::string text : {"", "a", "SYSDBA", "masterkey", "Příliš žluťoučký kůň", "server.example:3050",
                                 "a text of more than forty-two bytes in the ANSI code page"}) {
    // The expected value is built from the text converted to the ANSI code page, enciphered byte
    // by byte in CFB8 mode, then Base64-encoded.
    const std::string expected = Base64Encode(reference.Cfb8(Utf8ToAnsi(text)));
    EXPECT_EQ(store_.EncryptString(text, 1), expected) << text;
    EXPECT_EQ(store_.EncryptString(text, 0), expected) << "storage version changes nothing";
    EXPECT_EQ(store_.DecryptString(expected, 0), text);
  }
}

// Values pinned as the reference implementation above enciphers them with the default key
// text, so a change of any layer shows.
TEST_F(StoredValueTest, PinnedValues) {
  struct Case {
    const char* text;
    const char* base64;
  };
  // Fixed Base64 results. A change to the key derivation, the cipher, the mode, the code-page
  // conversion or the Base64 step makes these fail.
  for (const Case& c : std::vector<Case>{
           {"SYSDBA", "7cdRLdur"},
           {"masterkey", "04MwzcQ8Zh1x"},
           {"Žluťoučký", "MKqi06p5iP35"},
       }) {
    EXPECT_EQ(store_.EncryptString(c.text, 1), c.base64) << c.text;
    EXPECT_EQ(store_.DecryptString(c.base64, 1), c.text);
  }
}

TEST_F(StoredValueTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // A character outside the ANSI code page is replaced by '?' before enciphering, so both texts
  // give the same stored value and deciphering yields the question mark.
  EXPECT_EQ(store_.EncryptString("a中b", 1), store_.EncryptString("a?b", 1));
  EXPECT_EQ(store_.DecryptString(store_.EncryptString("a中b", 1), 1), "a?b");
}

TEST_F(StoredValueTest, KeyTextDecides) {
  const std::string stored = store_.EncryptString("secret", 1);
  // CipherKeyText is used by later enciphering and deciphering, so assigning it changes the key
  // for every call after it.
  store_.CipherKeyText = "another key";
  EXPECT_NE(store_.EncryptString("secret", 1), stored);
  EXPECT_NE(store_.DecryptString(stored, 1), "secret");
}

TEST_F(StoredValueTest, BadCipherTextsDecipherWithoutError) {
  // Covers input that is not Base64, truncated input, padding only, bare line breaks and non-ASCII
  // text. Deciphering yields some text rather than raising.
  for (const char* text : {"not base64 at all!", "Zm9", "====", "\r\n", "ŽŽŽŽ"}) {
    EXPECT_NO_THROW(store_.DecryptString(text, 1)) << text;
  }
}

TEST_F(StoredValueTest, NoCipherComponent) {
  // Notification with opRemove for the assigned cipher clears DCP_RC6, as happens when that
  // component goes away.
  store_.Notification(&cipher_, opRemove);
  EXPECT_EQ(store_.DCP_RC6, nullptr);
  try {
    store_.EncryptString("x", 1);
    FAIL();
  } catch (const EHVRegistryError& e) {
    EXPECT_EQ(e.Message(), "Komponenta DCP_RC6 není přiřazena");
  }
  EXPECT_THROW(store_.DecryptString("x", 1), EHVRegistryError);
  std::string value = "kept";
  EXPECT_THROW(store_.ReadLegacyEncryptedValue(HKEY_LOCAL_MACHINE, "K", "V", value, false), EHVRegistryError);
  // The output value is cleared even though the read raises.
  EXPECT_EQ(value, "");
  EXPECT_THROW(store_.Load(), EHVRegistryError);
}

TEST(CipherKeyTextTest, DefaultComesFromTheSetting) {
  // Without the environment variable the built-in default applies. With it, the variable's text
  // takes its place both in DefaultCipherKeyText and in a newly constructed THVRegistry. It is
  // unset at the end so that later tests see the default.
  unsetenv("VARNEX_CIPHER_KEY_TEXT");
  EXPECT_EQ(DefaultCipherKeyText(), "5$9):!~#^");
  setenv("VARNEX_CIPHER_KEY_TEXT", "site key", 1);
  EXPECT_EQ(DefaultCipherKeyText(), "site key");
  MemRegistryEnv env;
  EXPECT_EQ(THVRegistry(&env).CipherKeyText, "site key");
  unsetenv("VARNEX_CIPHER_KEY_TEXT");
}

}  // namespace
