/*
 * Four entries cover a hashed file, a file missing when hashed, an empty path and a file replaced
 * after hashing, each checked against a reference SHA-512.
 */
#include "clientfiles/digest_prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/crypto/sha512_digest.h"
#include "tools/testsupport/reference_sha512.h"
#include "tools/testsupport/temp_dir.h"

namespace {

// Closes the descriptor on scope exit; a failed open leaves -1, which is passed on unchanged.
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

TEST(DigestPrefetch, HandsOutDigestsOnlyForTheFileThatWasHashed) {
  TempDir dir;
  WriteFileBytes(dir.file("a"), "alpha");
  WriteFileBytes(dir.file("b"), "beta");
  TDigestPrefetch prefetch({dir.file("a"), dir.file("missing"), "", dir.file("b")}, 2);

  OpenFile a(dir.file("a"));
  EXPECT_EQ(prefetch.Take(0, a.fd()), ReferenceSha512("alpha"));
  OpenFile other(dir.file("b"));
  // The descriptor does not matter here, because the entry itself was never valid.
  EXPECT_EQ(prefetch.Take(1, other.fd()), std::nullopt);  // missing when hashed
  EXPECT_EQ(prefetch.Take(2, other.fd()), std::nullopt);  // never hashed

  // Wait for entry 3, then replace the file: the new file is not the one that was hashed.
  EXPECT_EQ(prefetch.Take(3, other.fd()), ReferenceSha512("beta"));
  WriteFileBytes(dir.file("b.tmp"), "gamma!");
  // The rename puts a file with a new inode at the same path.
  ASSERT_EQ(std::rename(dir.file("b.tmp").c_str(), dir.file("b").c_str()), 0);
  OpenFile replaced(dir.file("b"));
  // The same index can be taken again; its stored entry still holds the old identity.
  EXPECT_EQ(prefetch.Take(3, replaced.fd()), std::nullopt);
}

}  // namespace
