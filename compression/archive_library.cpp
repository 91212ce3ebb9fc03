/*
 * Loads the archive library with dlopen on first use and fills a table of its function pointers
 * through dlsym. One process-wide State holds the name to load, the handle and the table, and one
 * mutex guards all three. Setting the name, reading it and loading therefore never overlap. The
 * handle doubles as the loaded flag: it is stored only after every symbol resolved, so a failed
 * load leaves nothing set and the next call tries again.
 */
#include "compression/archive_library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/base/exceptions.h"
#include "platform/base/format.h"

namespace {

struct State {
  std::mutex lock;
  std::string name = "libarchive.so.13";
  void* handle = nullptr;
  TArchiveLibrary library;
};

State& TheState() {
  // A function-local static is built on first call, and its initialisation is thread-safe.
  static State state;
  return state;
}

template <typename Fn>
bool Resolve(void* handle, const char* symbol, Fn& target) {
  // dlsym returns a void*; the cast gives it the exact pointer type declared in the table, and
  // null means the symbol was not found.
  target = reinterpret_cast<Fn>(::dlsym(handle, symbol));
  return target != nullptr;
}

}  // namespace

void SetArchiveLibraryName(const std::string& name) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // The name matters only to a later load. Once handle is set, ArchiveLibrary no longer reads it.
  state.name = name;
}

std::string ArchiveLibraryName() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.name;
}

const TArchiveLibrary& ArchiveLibrary() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // The returned reference stays valid, because library is assigned only on the load that sets
  // handle and never again.
  if (state.handle) return state.library;
  // RTLD_NOW resolves the library's own references at load time, so a library with unresolved
  // dependencies fails here. RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = ::dlopen(state.name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    // dlerror may return null; an empty text is used then.
    throw Exception(Format("Knihovnu \"%s\" nelze načíst: %s", state.name, error ? error : ""));
  }
  TArchiveLibrary lib;
  bool ok = true;
// Resolve runs before the && ok test, so every symbol is looked up even after one has failed.
#define VARNEX_RESOLVE(name) ok = Resolve(handle, #name, lib.name) && ok
  VARNEX_RESOLVE(archive_error_string);
  VARNEX_RESOLVE(archive_errno);
  VARNEX_RESOLVE(archive_entry_new);
  VARNEX_RESOLVE(archive_entry_free);
  VARNEX_RESOLVE(archive_entry_set_pathname_utf8);
  VARNEX_RESOLVE(archive_entry_set_size);
  VARNEX_RESOLVE(archive_entry_set_filetype);
  VARNEX_RESOLVE(archive_entry_set_perm);
  VARNEX_RESOLVE(archive_entry_set_mtime);
  VARNEX_RESOLVE(archive_entry_pathname);
  VARNEX_RESOLVE(archive_entry_pathname_utf8);
  VARNEX_RESOLVE(archive_entry_size);
  VARNEX_RESOLVE(archive_entry_size_is_set);
  VARNEX_RESOLVE(archive_entry_filetype);
  VARNEX_RESOLVE(archive_entry_perm);
  VARNEX_RESOLVE(archive_entry_mtime);
  VARNEX_RESOLVE(archive_entry_mtime_is_set);
  VARNEX_RESOLVE(archive_entry_is_encrypted);
  VARNEX_RESOLVE(archive_write_new);
  VARNEX_RESOLVE(archive_write_set_format_7zip);
  VARNEX_RESOLVE(archive_write_set_format_zip);
  VARNEX_RESOLVE(archive_write_set_options);
  VARNEX_RESOLVE(archive_write_set_passphrase);
  VARNEX_RESOLVE(archive_write_set_bytes_per_block);
  VARNEX_RESOLVE(archive_write_set_bytes_in_last_block);
  VARNEX_RESOLVE(archive_write_open);
  VARNEX_RESOLVE(archive_write_header);
  VARNEX_RESOLVE(archive_write_data);
  VARNEX_RESOLVE(archive_write_finish_entry);
  VARNEX_RESOLVE(archive_write_close);
  VARNEX_RESOLVE(archive_write_free);
  VARNEX_RESOLVE(archive_read_new);
  VARNEX_RESOLVE(archive_read_support_format_7zip);
  VARNEX_RESOLVE(archive_read_support_format_zip_seekable);
  VARNEX_RESOLVE(archive_read_add_passphrase);
  VARNEX_RESOLVE(archive_read_set_options);
  VARNEX_RESOLVE(archive_read_set_read_callback);
  VARNEX_RESOLVE(archive_read_set_seek_callback);
  VARNEX_RESOLVE(archive_read_set_callback_data);
  VARNEX_RESOLVE(archive_read_open1);
  VARNEX_RESOLVE(archive_read_next_header);
  VARNEX_RESOLVE(archive_read_data);
  VARNEX_RESOLVE(archive_read_data_skip);
  VARNEX_RESOLVE(archive_read_free);
#undef VARNEX_RESOLVE
  // On any missing entry point the library is closed and lib is discarded, so the state still
  // shows nothing loaded.
  if (!ok) {
    ::dlclose(handle);
    throw Exception(Format("Knihovnu \"%s\" nelze načíst: %s", state.name, "chybí vstupní body knihovny archivů"));
  }
  // Table first, then handle, since handle is what later calls check.
  state.library = lib;
  state.handle = handle;
  return state.library;
}
