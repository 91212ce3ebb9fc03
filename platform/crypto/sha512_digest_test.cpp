/*
 * Tests TSha512 against the known digests of "abc" and of empty input. It checks that split
 * updates, including a zero-length one, give the same digest as a single update. Both Sha512OfFile
 * forms are then checked on a file larger than the read buffer and on an empty file. A missing
 * file must raise an error that names it.
 */
#include "platform/crypto/sha512_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/exceptions.h"
#include "tools/testsupport/temp_dir.h"

namespace {

std::string Hex(const TSha512Digest& d) {
  std::string out;
  char buf[3];
  // Each byte becomes two lowercase hex digits, so a digest becomes 128 characters comparable with
  // the literals.
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TSha512Digest Digest(std::string_view bytes) {
  TSha512 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.Final();
}

TEST(Sha512Digest, KnownVectorAndTheIncrementalFormAgree) {
  EXPECT_EQ(Hex(Digest("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(Hex(Digest("")),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  TSha512 sha;
  sha.Update("a", 1);
  // An Update of zero bytes must leave the state as it was.
  sha.Update("", 0);
  sha.Update("bc", 2);
  EXPECT_EQ(sha.Final(), Digest("abc"));
}

// Larger than the read buffer, and not a multiple of it; by path and through an open file whose
// position is left where it was.
TEST(Sha512Digest, FileByPathEqualsItsBytes) {
  TempDir dir;
  std::string bytes;
  // 3 MiB + 17 bytes is twelve full 256 KiB reads and one of 17 bytes. A read of 0 then ends the
  // loop.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes += static_cast<char>(i * 131 % 251);
  WriteFileBytes(dir.file("big.bin"), bytes);
  EXPECT_EQ(Sha512OfFile(dir.file("big.bin")), Digest(bytes));
  const int fd = ::open(dir.file("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The file position is moved to 5 before hashing. The digest still covers the whole file, and
  // the position is checked below to be unchanged.
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  EXPECT_EQ(Sha512OfFile(fd, "big.bin"), Digest(bytes));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
  ::close(fd);
  WriteFileBytes(dir.file("empty"), "");
  // An empty file's first pread returns 0, so its digest must equal that of no input.
  EXPECT_EQ(Sha512OfFile(dir.file("empty")), Digest(""));
}

TEST(Sha512Digest, MissingFileRaisesNamingIt) {
  TempDir dir;
  try {
    Sha512OfFile(dir.file("missing"));
    FAIL() << "no error";
  } catch (const EOSError& e) {
    // Only the file name is searched for, since the message may hold the path in any form around
    // it.
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

}  // namespace
