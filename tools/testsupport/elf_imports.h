#pragma once
// The symbols a shared library or program takes from others: the undefined entries of its
// dynamic symbol table, read from the ELF file itself (64-bit, the machine's byte order).

#include <string>
#include <vector>

// Raises std::runtime_error naming the file when it cannot be read as such an ELF file.
std::vector<std::string> DynamicImports(const std::string& path);
