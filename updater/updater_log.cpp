#include "updater/updater_log.h"

#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text_encoding.h"
#include "platform/base/user_folders.h"
#include "updater/date_time.h"

namespace {

// The text up to `maxLength` characters (UTF-8 sequences are never split).
std::string CutForLog(const std::string& text, size_t maxLength = kMaxLogTextLength) {
  const std::string_view kept = CodePointPrefix(text, maxLength);
  return kept.size() == text.size() ? text : std::string(kept) + "...";
}

// The text with every control character (C0, DEL, C1) and the Unicode line and paragraph
// separators replaced by a blank: what servers and error texts bring never starts a line of its
// own in the file.
std::string OnOneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    const auto next = pos + 1 < text.size() ? static_cast<unsigned char>(text[pos + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += ' ';
      ++pos;
    } else if (c == 0xE2 && next == 0x80 && pos + 2 < text.size() &&
               (text[pos + 2] == '\xA8' || text[pos + 2] == '\xA9')) {
      out += ' ';
      pos += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string UpdaterLogFileName(const std::string& programFile) {
  const std::string beside = ChangeFileExt(programFile, ".log");
  if (CanAddFilesTo(ExtractFileDir(programFile))) return beside;
  const std::string stateFolder = UserStateFolder();
  return stateFolder.empty() ? beside : JoinPath(stateFolder, ExtractFileName(beside));
}

THUpdaterLog::THUpdaterLog() : TimeText([] { return DateTimeToStr(Now().Value); }) {}

void THUpdaterLog::Load(const std::string& fileName) {
  lines_.clear();
  try {
    std::string bytes;
    // A link under the log's name is no log of ours, as a named pipe is not.
    if (!ReadWholeFile(fileName, bytes, kMaxLogFileBytes, {.Links = TWholeFileRules::Refuse})) return;
    const std::string text = AnsiToUtf8(bytes);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // What reached the file some other way is held to the rule of new entries.
      lines_.push_back(CutForLog(OnOneLine(line), kMaxLogLineLength));
      pos = end + 1;
    }
  } catch (const std::exception&) {
    lines_.clear();
  }
}

void THUpdaterLog::Save(const std::string& fileName) const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\r\n";
  const std::string folder = ExtractFileDir(fileName);
  if (!folder.empty()) MakeFolderPath(folder);
  // A write that fails (a full disk) takes its partial file with it; the old log stays.
  ReplaceFile(fileName, Utf8ToAnsi(text), 0600);
}

void THUpdaterLog::Add(const std::string& kind, const std::string& text) {
  if (lines_.size() > 500) {
    lines_.erase(lines_.begin(), lines_.begin() + 101);
    size_t drop = 0;
    while (drop < lines_.size() && lines_[drop] != kLogFrameLine) ++drop;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  lines_.push_back(Format("[%s]%s>%s", TimeText(), kind, CutForLog(OnOneLine(text))));
}
