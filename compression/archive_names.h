#pragma once
// Entry names of archives: how a file's name in an archive is made from its path, and how an
// entry name read from an archive becomes a path under the destination folder.

#include <cstddef>
#include <string>

#include "platform/base/streams.h"

// The longest entry name the back-ends store, in bytes of its stored form.
constexpr size_t kMaxEntryNameLength = 4096;
// The longest part of an entry name (a file or folder name) extraction writes, in bytes of the
// file name it becomes: the longest name a Linux file system takes.
constexpr size_t kMaxEntryNamePartLength = 255;

// The name an archive stores for the file `file` whose path in the archive is `name` (a file
// name, bytes): its text (FileNameAsUtf8, in the locale's charset under an 8-bit locale).
// A name that is no text is stored as it is when `keepBytes` (a format whose names are bytes)
// and refused otherwise. Refusals (also of a name longer than kMaxEntryNameLength) raise
// EHFBDBCompressError naming `file`.
std::string StoredFileEntryName(const std::string& name, const std::string& file, bool keepBytes);

// The name an archive stores for a stream entry that a caller names `name` (text): as it is
// when it is valid UTF-8, else read as a file name (NameAsUtf8); otherwise as
// StoredFileEntryName, the refusals naming `name`.
std::string StoredStreamEntryName(const std::string& name, bool keepBytes);

// Raises the refusal of an entry name extraction will not write, showing bytes that are no
// UTF-8 and control characters as \xHH.
[[noreturn]] void RefuseEntryName(const std::string& entryName, const std::string& archiveName);

// Raises the refusal of the entry `entryName`, which would be written through the symbolic link
// `link` (a folder in the destination).
[[noreturn]] void RefuseLinkedFolder(const std::string& entryName, const std::string& link,
                                     const std::string& archiveName);

// Raises the refusal of a file name longer than `maxBytes` (`bytes` long) naming `file`.
[[noreturn]] void RefuseLongFileName(const std::string& file, size_t bytes, size_t maxBytes = kMaxEntryNameLength);

// The name messages give an archive held in a stream: the stream's name (the path of its file, or
// a name its owner gave it), or "stream".
std::string StreamArchiveName(const TStream& stream);

// The name to look an entry up by: the stored form of `name` where it has one, else `name`.
std::string EntryLookupName(const std::string& name);

// The path of `file` relative to the folder `baseDir`, "/" between the parts, with "../" steps
// for a file outside the folder. Both paths are made absolute (against the current folder) and
// normalised lexically first.
std::string RelativeEntryName(const std::string& file, const std::string& baseDir);

// The destination path of an entry: destDir joined with the entry name, "\\" read as "/", the
// name spelt as a file name of the locale (FileNameFromUtf8; an entry name that is not UTF-8,
// which only a format whose names are bytes holds, keeps its bytes). Refuses (EHFBDBCompressError
// naming the archive and the entry) an empty name, an absolute name, a drive letter, a ".." part,
// control characters, a name longer than kMaxEntryNameLength or with a part longer than
// kMaxEntryNamePartLength (that part named), a name the locale's charset cannot spell, and a
// name whose folders already in destDir include a symbolic link, so nothing is
// written outside destDir or under another name. Extraction calls it for every entry before it
// writes anything.
std::string EntryDestinationPath(const std::string& destDir, const std::string& entryName,
                                 const std::string& archiveName);

// Creates the folder and its missing parents; raises EOSError on failure.
void ForceDirectories(const std::string& dir);
