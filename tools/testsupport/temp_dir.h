#pragma once
// A private temporary folder for one test, removed with everything in it when the object goes.

#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
// The names in a folder (links and dot files included, "." and ".." not), sorted; empty when the
// folder cannot be read.
std::vector<std::string> FolderContents(const std::string& path);
