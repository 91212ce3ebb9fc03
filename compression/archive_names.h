#pragma once
// Entry names of archives: how a file's name in an archive is made from its path, and how an
// entry name read from an archive becomes a path under the destination folder.

#include <string>

// The path of `file` relative to the folder `baseDir`, "/" between the parts, with "../" steps
// for a file outside the folder. Both paths are made absolute (against the current folder) and
// normalised lexically first.
std::string RelativeEntryName(const std::string& file, const std::string& baseDir);

// The destination path of an entry: destDir joined with the entry name, "\" read as "/". Refuses
// (EHFBDBCompressError naming the archive and the entry) an empty name, an absolute name, a drive
// letter, a ".." part and control characters, so nothing is written outside destDir.
std::string EntryDestinationPath(const std::string& destDir, const std::string& entryName,
                                 const std::string& archiveName);

// Creates the folder and its missing parents; raises EOSError on failure.
void ForceDirectories(const std::string& dir);
