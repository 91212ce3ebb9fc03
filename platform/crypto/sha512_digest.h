#pragma once
// SHA-512 (FIPS 180-4) of bytes and of file contents, through OpenSSL's libcrypto.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

constexpr size_t kSha512Size = 64;
using TSha512Digest = std::array<uint8_t, kSha512Size>;

// An incremental SHA-512 computation; Final may be called once and ends it.
class TSha512 {
 public:
  TSha512();
  ~TSha512();
  TSha512(const TSha512&) = delete;
  TSha512& operator=(const TSha512&) = delete;

  void Update(const void* data, size_t size);
  TSha512Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads an open file from offset 0 to its end (pread, the file position is left alone) and
// answers its digest. A read error raises EOSError naming `pathForErrors`.
TSha512Digest Sha512OfFile(int fd, const std::string& pathForErrors);

// Opens the file for reading and answers the digest of its contents; EOSError naming the path
// when it cannot be opened or read.
TSha512Digest Sha512OfFile(const std::string& path);
