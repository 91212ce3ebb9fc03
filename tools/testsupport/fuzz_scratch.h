#pragma once
// A scratch folder for fuzzing harnesses that extract into the file system:
//   <root>/a/b/inside   the destination the reader is given
// Anything the reader writes next to "a", "b" or "inside", any link anywhere below the root, or
// a file named in a result list that lies outside "inside" is an escape. The folder is made once
// per process and emptied before every input.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tools/testsupport/fuzz_check.h"

class FuzzScratch {
 public:
  FuzzScratch() {
    char pattern[] = "/tmp/varnex-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    root_ = pattern;
    inside_ = root_ / "a" / "b" / "inside";
  }

  ~FuzzScratch() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::string Inside() const { return inside_.string(); }

  // Empties the root and makes the destination again.
  void Reset() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_, error))
      std::filesystem::remove_all(entry.path(), error);
    std::filesystem::create_directories(inside_);
  }

  // Whether the path names something strictly below the destination.
  bool IsInside(const std::string& path) const {
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    const auto [end, rest] = std::mismatch(inside_.begin(), inside_.end(), normal.begin(), normal.end());
    return end == inside_.end() && rest != normal.end();
  }

  // Aborts when anything lies outside the destination (besides `allowed`, a file the harness
  // itself keeps in the root) or when any link was made.
  void CheckConfined(const std::string& allowed = {}) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      FUZZ_CHECK(!entry.is_symlink());
      const std::filesystem::path& p = entry.path();
      if (p == root_ / "a" || p == root_ / "a" / "b" || p == inside_) continue;
      if (!allowed.empty() && p == root_ / allowed) continue;
      FUZZ_CHECK(IsInside(p.string()));
    }
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path inside_;
};
