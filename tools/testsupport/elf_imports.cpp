/*
 * Reads a 64-bit ELF file whole into memory and walks its section headers to each dynamic symbol
 * table. It collects the names of undefined symbols through the string table that the section's
 * sh_link names. Every read of a header or symbol goes through At, whose bounds check throws on a
 * truncated file.
 */
#include "tools/testsupport/elf_imports.h"

#include <elf.h>

#include <cstring>
#include <stdexcept>

#include "tools/testsupport/temp_dir.h"

namespace {

template <typename T>
const T& At(const std::string& image, size_t offset, const std::string& path) {
  // The check subtracts instead of adding, so a huge offset cannot overflow the sum.
  if (offset > image.size() || image.size() - offset < sizeof(T)) throw std::runtime_error(path + ": truncated ELF file");
  return *reinterpret_cast<const T*>(image.data() + offset);
}

}  // namespace

std::vector<std::string> DynamicImports(const std::string& path) {
  const std::string image = ReadFileBytes(path);
  const auto& header = At<Elf64_Ehdr>(image, 0, path);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(path + ": not a 64-bit ELF file");
  std::vector<std::string> imports;
  bool dynamic = false;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const auto& section = At<Elf64_Shdr>(image, header.e_shoff + i * sizeof(Elf64_Shdr), path);
    if (section.sh_type != SHT_DYNSYM) continue;
    dynamic = true;
    const auto& strings = At<Elf64_Shdr>(image, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr), path);
    if (strings.sh_offset > image.size() || image.size() - strings.sh_offset < strings.sh_size)
      throw std::runtime_error(path + ": truncated ELF file");
    // Starts at the second entry, because entry 0 of an ELF symbol table is the reserved null
    // symbol.
    for (size_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      const auto& symbol = At<Elf64_Sym>(image, section.sh_offset + at, path);
      // Skips defined symbols and names that point outside the string table.
      if (symbol.st_shndx != SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
      imports.emplace_back(image.c_str() + strings.sh_offset + symbol.st_name);
    }
  }
  // A file with no dynamic symbol table, such as a static program, is refused rather than answered
  // with an empty list.
  if (!dynamic) throw std::runtime_error(path + ": no dynamic symbol table");
  return imports;
}

std::vector<std::string> ThreadLocalDestructorImports(const std::string& path) {
  std::vector<std::string> found;
  for (const std::string& name : DynamicImports(path))
    if (name.rfind("__cxa_thread_atexit", 0) == 0) found.push_back(name);
  return found;
}
