#pragma once
// The updater's log: held in memory during a run and written at its end to a file beside the
// program (its name with the extension ".log"), or in the user's state folder where the
// program's folder is not his to write. Each run is framed by a line of 64 asterisks;
// entries are "[<date-time>]<Info|Error>><text>". The file is in the ANSI code page with CR LF
// line ends. Before an entry is added to a log of more than 500 lines, its oldest 101 lines go,
// and then every line up to the next frame line, so that the log always begins with a frame.
// An entry is one line: control characters and line separators in its text become blanks. An
// entry's text is cut after kMaxLogTextLength characters, marked by "...". The file is
// created with mode 0600: entries may name addresses and folders of the user. A file larger
// than kMaxLogFileBytes, or a symbolic link, is not read (the log starts empty, as after a file
// that cannot be read); a line read back has its control characters and line separators made
// blanks, as an entry has, and is cut after kMaxLogLineLength characters, marked by "...".

#include <functional>
#include <string>
#include <vector>

inline const std::string kLogFrameLine(64, '*');
constexpr size_t kMaxLogTextLength = 300;
constexpr size_t kMaxLogLineLength = 400;
constexpr size_t kMaxLogFileBytes = 1024 * 1024;

// Where the log of the program file `programFile` lies: beside it (its name with the extension
// ".log") when this user may add files to its folder; otherwise (a program installed by root)
// the same name in the user's state folder (UserStateFolder), unless he has none.
std::string UpdaterLogFileName(const std::string& programFile);

class THUpdaterLog {
 public:
  // The moment written into entries; the local time unless a test sets another.
  std::function<std::string()> TimeText;

  THUpdaterLog();

  // Loads the lines of the file when it exists; a file that cannot be read (also one that is no
  // regular file, a symbolic link, or one past the bound) gives an empty log at once.
  void Load(const std::string& fileName);
  // Replaces the file, mode 0600 (ReplaceFile: a temporary in the staging folder beside it,
  // renamed over it); missing folders above it are made (0700). Raises EOSError naming the file
  // or the folder that cannot be made.
  void Save(const std::string& fileName) const;

  void AddFrame() { lines_.push_back(kLogFrameLine); }
  void Info(const std::string& text) { Add("Info", text); }
  void Error(const std::string& text) { Add("Error", text); }
  void Add(const std::string& kind, const std::string& text);

  std::vector<std::string>& Lines() { return lines_; }

 private:
  std::vector<std::string> lines_;
};
