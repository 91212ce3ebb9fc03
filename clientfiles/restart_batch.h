#pragma once
// The restart batch file "copy.bat": one line per file staged in the restart folder,
//   move /Y "<staged copy>" "<local path>";
// then a last line that deletes the batch file itself:
//   del "<batch file>";
// in the ANSI code page, no byte-order mark, every line ended by CR LF. The paths given are file
// names of the locale (FileNameFromUtf8); the file holds their text.
//
// The paths become words of a cmd.exe command line, so a path that would change the command is
// refused: a double quote, a percent sign, CR, LF or another control character, or a character
// the code page cannot hold (it would turn into "?" and name another file).

#include <string>
#include <string_view>
#include <vector>

bool IsBatchSafePath(std::string_view path);

class TRestartBatch {
 public:
  // The staged copy for a local path: the restart folder, a delimiter and the file-name part of
  // the path. When a file of this run already took that name (compared without regard to letter
  // case, Czech letters included), the copy gets "~2", "~3", ... before its extension, so every move line moves
  // its own content.
  std::string StagedPathFor(const std::string& restartDir, const std::string& localPath);

  // Adds one move line; both paths must pass IsBatchSafePath.
  void AddMove(const std::string& stagedPath, const std::string& localPath);
  bool Empty() const { return moves_.empty(); }

  // The whole file's bytes, with the del line for `batchPath`.
  std::string Content(const std::string& batchPath) const;
  // Writes Content to batchPath, replacing an earlier file through a temporary file.
  void Write(const std::string& batchPath) const;

 private:
  std::vector<std::string> moves_;
  std::vector<std::string> takenNames_;  // case-folded staged file names of this run
};
