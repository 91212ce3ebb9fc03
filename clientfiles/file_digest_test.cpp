/*
 * Checks Sha512OfBytes on known digests, Sha512OfFile on a file of several megabytes against the
 * digest of its bytes, and the prefetch against Sha512OfBytes.
 */
#include "clientfiles/file_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "clientfiles/digest_prefetch.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Two lowercase hex digits per byte; buf holds two digits plus the terminator.
std::string Hex(const TSha512Digest& d) {
  std::string out;
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(Sha512, KnownVectors) {
  EXPECT_EQ(Hex(Sha512OfBytes("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(Hex(Sha512OfBytes("")),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Sha512, FileOfSeveralBlocksEqualsItsBytes) {
  TempDir dir;
  std::string bytes;
  // 3 MiB plus 17 bytes leaves a partial tail after any power-of-two chunking. The pattern repeats
  // every 251 bytes, so successive chunks differ.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes += static_cast<char>(i * 131 % 251);
  WriteFileBytes(dir.file("big.bin"), bytes);
  OpenFile file(dir.file("big.bin"));
  ASSERT_GE(file.fd(), 0);
  // Reading through the descriptor must give the same digest as hashing the bytes in memory.
  EXPECT_EQ(Sha512OfFile(file.fd(), "big.bin"), Sha512OfBytes(bytes));
}

TEST(DigestPrefetch, HandsOutDigestsOnlyForTheFileThatWasHashed) {
  TempDir dir;
  WriteFileBytes(dir.file("a"), "alpha");
  WriteFileBytes(dir.file("b"), "beta");
  TDigestPrefetch prefetch({dir.file("a"), dir.file("missing"), "", dir.file("b")}, 2);

  OpenFile a(dir.file("a"));
  // Same scenario as the prefetch test, with Sha512OfBytes as the reference.
  EXPECT_EQ(prefetch.Take(0, a.fd()), Sha512OfBytes("alpha"));
  OpenFile other(dir.file("b"));
  EXPECT_EQ(prefetch.Take(1, other.fd()), std::nullopt);  // missing when hashed
  EXPECT_EQ(prefetch.Take(2, other.fd()), std::nullopt);  // never hashed

  // Wait for entry 3, then replace the file: the new file is not the one that was hashed.
  EXPECT_EQ(prefetch.Take(3, other.fd()), Sha512OfBytes("beta"));
  WriteFileBytes(dir.file("b.tmp"), "gamma!");
  ASSERT_EQ(std::rename(dir.file("b.tmp").c_str(), dir.file("b").c_str()), 0);
  OpenFile replaced(dir.file("b"));
  EXPECT_EQ(prefetch.Take(3, replaced.fd()), std::nullopt);
}

}  // namespace
