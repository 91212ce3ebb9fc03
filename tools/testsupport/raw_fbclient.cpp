#include "tools/testsupport/raw_fbclient.h"

#include <dlfcn.h>

#include <stdexcept>

namespace {

// The handle of an already loaded library, without loading it; nullptr when it is not loaded.
void* LoadedLibrary(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);  // the process keeps it loaded: the handle stays the same
  return handle;
}

}  // namespace

void RequireRawPeerLibrary(const std::string& clientLibrary) {
  Dl_info linked{};
  if (dladdr(reinterpret_cast<void*>(&::isc_attach_database), &linked) == 0 || !linked.dli_fname)
    throw std::runtime_error("the raw peer's client library cannot be found");
  void* peer = LoadedLibrary(linked.dli_fname);
  void* layer = LoadedLibrary(clientLibrary.c_str());
  if (!peer || peer != layer)
    throw std::runtime_error("the raw peer is linked to " + std::string(linked.dli_fname) +
                             ", but the access layer uses \"" + clientLibrary + "\"");
}

void CheckRawStatus(const ISC_STATUS* status) {
  if (status[0] != 1 || status[1] == 0) return;
  std::string message;
  char buffer[512];
  const ISC_STATUS* cursor = status;
  while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
    if (!message.empty()) message += "\n";
    message += buffer;
  }
  throw std::runtime_error(message.empty() ? "client library error" : message);
}
