#include "platform/crypto/sha512_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/base/exceptions.h"

struct TSha512::State {
  EVP_MD_CTX* context = nullptr;
};

TSha512::TSha512() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha512(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->context);
    throw std::bad_alloc();
  }
}

TSha512::~TSha512() { EVP_MD_CTX_free(state_->context); }

void TSha512::Update(const void* data, size_t size) {
  if (size > 0) EVP_DigestUpdate(state_->context, data, size);
}

TSha512Digest TSha512::Final() {
  TSha512Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return digest;
}

TSha512Digest Sha512OfFile(int fd, const std::string& pathForErrors) {
  // A buffer of each call's own (not a thread's: a thread-local object with a destructor would
  // keep a library that hashed in its caller's thread loaded after its unload). Uninitialised, so
  // a small file costs only the allocation.
  constexpr size_t kBlock = 256 << 10;
  const std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  TSha512 sha;
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer.get(), kBlock, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError(errno, pathForErrors);
    }
    if (got == 0) break;
    sha.Update(buffer.get(), static_cast<size_t>(got));
    offset += got;
  }
  return sha.Final();
}

TSha512Digest Sha512OfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseLastOSError(errno, path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return Sha512OfFile(fd, path);
}
