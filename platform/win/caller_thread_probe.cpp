// A module loaded at run time by caller_thread_test.cpp, standing for a library such as the setup
// library: each function runs one call of the platform layers in its caller's thread.

#include <cstdio>
#include <string>

#include "platform/crypto/sha512_digest.h"
#include "platform/win/mutex.h"

// Hashes the file; answers 1.
extern "C" int probe_hash_file(const char* path) {
  Sha512OfFile(std::string(path));
  return 1;
}

// Creates a mutex of that name; answers 1 when that failed, with the reason in `reason`.
extern "C" int probe_create_mutex_fails(const char* name, char* reason, int size) {
  if (CreateMutex(nullptr, 1, name) != 0) return 0;
  const std::string text = LastCreateMutexFailure();
  std::snprintf(reason, static_cast<size_t>(size), "%s", text.c_str());
  return 1;
}
