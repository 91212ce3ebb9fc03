#pragma once
// The archive library (libarchive), loaded at run time with dlopen under a configurable name.
// Loaded once per process, on first use, under the name set at that moment; later names have no
// effect on a library already loaded. Only the entry points the back-end uses are resolved.

#include <archive.h>
#include <archive_entry.h>

#include <string>

struct TArchiveLibrary {
#define VARNEX_ARCHIVE_FN(name) decltype(&::name) name = nullptr
  VARNEX_ARCHIVE_FN(archive_error_string);
  VARNEX_ARCHIVE_FN(archive_errno);
  VARNEX_ARCHIVE_FN(archive_entry_new);
  VARNEX_ARCHIVE_FN(archive_entry_free);
  VARNEX_ARCHIVE_FN(archive_entry_set_pathname_utf8);
  VARNEX_ARCHIVE_FN(archive_entry_set_size);
  VARNEX_ARCHIVE_FN(archive_entry_set_filetype);
  VARNEX_ARCHIVE_FN(archive_entry_set_perm);
  VARNEX_ARCHIVE_FN(archive_entry_set_mtime);
  VARNEX_ARCHIVE_FN(archive_entry_pathname);
  VARNEX_ARCHIVE_FN(archive_entry_pathname_utf8);
  VARNEX_ARCHIVE_FN(archive_entry_size);
  VARNEX_ARCHIVE_FN(archive_entry_size_is_set);
  VARNEX_ARCHIVE_FN(archive_entry_filetype);
  VARNEX_ARCHIVE_FN(archive_entry_perm);
  VARNEX_ARCHIVE_FN(archive_entry_mtime);
  VARNEX_ARCHIVE_FN(archive_entry_mtime_is_set);
  VARNEX_ARCHIVE_FN(archive_entry_is_encrypted);
  VARNEX_ARCHIVE_FN(archive_write_new);
  VARNEX_ARCHIVE_FN(archive_write_set_format_7zip);
  VARNEX_ARCHIVE_FN(archive_write_set_format_zip);
  VARNEX_ARCHIVE_FN(archive_write_set_options);
  VARNEX_ARCHIVE_FN(archive_write_set_passphrase);
  VARNEX_ARCHIVE_FN(archive_write_set_bytes_per_block);
  VARNEX_ARCHIVE_FN(archive_write_set_bytes_in_last_block);
  VARNEX_ARCHIVE_FN(archive_write_open);
  VARNEX_ARCHIVE_FN(archive_write_header);
  VARNEX_ARCHIVE_FN(archive_write_data);
  VARNEX_ARCHIVE_FN(archive_write_finish_entry);
  VARNEX_ARCHIVE_FN(archive_write_close);
  VARNEX_ARCHIVE_FN(archive_write_free);
  VARNEX_ARCHIVE_FN(archive_read_new);
  VARNEX_ARCHIVE_FN(archive_read_support_format_7zip);
  VARNEX_ARCHIVE_FN(archive_read_support_format_zip_seekable);
  VARNEX_ARCHIVE_FN(archive_read_add_passphrase);
  VARNEX_ARCHIVE_FN(archive_read_set_options);
  VARNEX_ARCHIVE_FN(archive_read_set_read_callback);
  VARNEX_ARCHIVE_FN(archive_read_set_seek_callback);
  VARNEX_ARCHIVE_FN(archive_read_set_callback_data);
  VARNEX_ARCHIVE_FN(archive_read_open1);
  VARNEX_ARCHIVE_FN(archive_read_next_header);
  VARNEX_ARCHIVE_FN(archive_read_data);
  VARNEX_ARCHIVE_FN(archive_read_data_skip);
  VARNEX_ARCHIVE_FN(archive_read_free);
#undef VARNEX_ARCHIVE_FN
};

// The name the library is loaded under; default "libarchive.so.13".
void SetArchiveLibraryName(const std::string& name);
std::string ArchiveLibraryName();

// The loaded library. A library that cannot be loaded, or lacks an entry point, raises Exception
// "Knihovnu \"%s\" nelze načíst: <loader's text>"; the next call tries again.
const TArchiveLibrary& ArchiveLibrary();
