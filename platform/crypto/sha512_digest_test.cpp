#include "platform/crypto/sha512_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"

namespace {

std::string Hex(const TSha512Digest& d) {
  std::string out;
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(Sha512Digest, KnownVectorAndTheIncrementalFormAgree) {
  EXPECT_EQ(Hex(Sha512OfBytes("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  TSha512 sha;
  sha.Update("a", 1);
  sha.Update("", 0);
  sha.Update("bc", 2);
  EXPECT_EQ(sha.Final(), Sha512OfBytes("abc"));
}

// Larger than the read buffer, and not a multiple of it.
TEST(Sha512Digest, FileByPathEqualsItsBytes) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 600 * 1024 + 17; ++i) bytes += static_cast<char>(i * 131 % 251);
  WriteFileBytes(dir.file("big.bin"), bytes);
  EXPECT_EQ(Sha512OfFile(dir.file("big.bin")), Sha512OfBytes(bytes));
  WriteFileBytes(dir.file("empty"), "");
  EXPECT_EQ(Sha512OfFile(dir.file("empty")), Sha512OfBytes(""));
}

TEST(Sha512Digest, MissingFileRaisesNamingIt) {
  TempDir dir;
  try {
    Sha512OfFile(dir.file("missing"));
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

}  // namespace
