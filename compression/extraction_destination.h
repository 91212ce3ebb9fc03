#pragma once
// The destination folder of an extraction, held open while the extraction writes: every entry's
// folder is reached from it part by part, each part opened without following a link and made
// where it is missing, never looked up by its name again. So a link put into the destination
// while the extraction runs is never written through, and no path length limits how deep an
// entry lies.

#include <string>

#include "platform/base/files.h"

class TExtractionDestination {
 public:
  // Makes the folder `destDir` where it is missing and opens it; raises EOSError naming it.
  explicit TExtractionDestination(const std::string& destDir);

  // The folder that holds `path`, a path EntryDestinationPath gave under this destination for the
  // entry `entryName`: opened (a descriptor the caller closes), its missing parts made. A part
  // that is a symbolic link raises the refusal of an entry written through a link, naming the
  // archive, the entry and the link; other failures raise EOSError naming the folder.
  int OpenFolderOf(const std::string& path, const std::string& entryName, const std::string& archiveName) const;
  // The same for a folder entry: `path` itself is made and its descriptor closed.
  void MakeFolder(const std::string& path, const std::string& entryName, const std::string& archiveName) const;
  // Removes the file `path` that this extraction wrote, reached as OpenFolderOf reaches it but
  // making nothing; what cannot be reached so is left. Never throws.
  void RemoveFile(const std::string& path) const noexcept;

 private:
  // The folder of the first `partsEnd` bytes of `relative`, reached part by part.
  int OpenRelativeFolder(const std::string& relative, size_t partsEnd, bool makeMissing, const std::string& entryName,
                         const std::string& archiveName) const;
  std::string Relative(const std::string& path) const;

  std::string prefix_;  // destDir with one trailing "/": how the destination paths begin
  TFileDescriptor folder_;
};
