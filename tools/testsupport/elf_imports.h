#pragma once
// The symbols a shared library or program takes from others: the undefined entries of its
// dynamic symbol table, read from the ELF file itself (64-bit, the machine's byte order).

#include <string>
#include <vector>

// Raises std::runtime_error naming the file when it cannot be read as such an ELF file, or has no
// dynamic symbol table.
std::vector<std::string> DynamicImports(const std::string& path);

// The imports through which code registers a thread-local object's destructor
// (__cxa_thread_atexit and its variants): empty when the file defines no such object.
std::vector<std::string> ThreadLocalDestructorImports(const std::string& path);
