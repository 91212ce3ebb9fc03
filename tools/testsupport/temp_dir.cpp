/*
 * Makes and removes per-test folders under the system temp directory, and offers whole-file read,
 * write and listing helpers.
 */
#include "tools/testsupport/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path() / "varnex-test-XXXXXX";
  // mkdtemp replaces the six Xs in place with a unique suffix and creates the folder with mode
  // 0700.
  if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed for " + base);
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Removal errors are ignored so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // Missing parent folders are made first, so a nested name works.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check after the write catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderContents(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // A read error ends the listing, leaving it empty or partial instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
