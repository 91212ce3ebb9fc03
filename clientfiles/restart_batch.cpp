#include "clientfiles/restart_batch.h"

#include <algorithm>

#include "clientfiles/replacement_file.h"
#include "platform/base/conversions.h"
#include "platform/base/format.h"
#include "platform/base/locale_names.h"
#include "platform/base/paths.h"
#include "platform/base/text_encoding.h"

namespace {

// The text of a path, which is a file name of the locale (in its charset under an 8-bit locale);
// the batch file holds text. A path that is no text stays as it is (IsBatchSafePath refuses it).
std::string PathText(std::string_view path) { return FileNameAsUtf8(path).value_or(std::string(path)); }

// A name folded to small letters in the code page, so that names that one file system of the
// batch file's platform would take for the same file compare equal (Ú and ú, Š and š).
std::string FoldedName(std::string_view name) {
  std::string bytes = Utf8ToAnsi(PathText(name));
  for (char& c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) u = static_cast<unsigned char>(u + 0x20);
    else if (u == 0x8A || u == 0x8C || u == 0x8D || u == 0x8E || u == 0x8F) u = static_cast<unsigned char>(u + 0x10);
    else if (u == 0xA3) u = 0xB3;
    else if (u == 0xA5) u = 0xB9;
    else if (u == 0xAA) u = 0xBA;
    else if (u == 0xAF) u = 0xBF;
    else if (u == 0xBC) u = 0xBE;
    c = static_cast<char>(u);
  }
  return bytes;
}

}  // namespace

bool IsBatchSafePath(std::string_view path) {
  const std::optional<std::string> text = FileNameAsUtf8(path);
  if (!text) return false;
  for (char c : *text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '%') return false;
  }
  return AnsiToUtf8(Utf8ToAnsi(*text)) == *text;
}

std::string TRestartBatch::StagedPathFor(const std::string& restartDir, const std::string& localPath) {
  const std::string name = ExtractFileName(localPath);
  const std::string ext = ExtractFileExt(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  std::string candidate = name;
  for (int n = 2; std::find(takenNames_.begin(), takenNames_.end(), FoldedName(candidate)) != takenNames_.end(); ++n)
    candidate = Format("%s~%d%s", stem, n, ext);
  takenNames_.push_back(FoldedName(candidate));
  return IncludeTrailingPathDelimiter(restartDir) + candidate;
}

void TRestartBatch::AddMove(const std::string& stagedPath, const std::string& localPath) {
  moves_.push_back(Format("move /Y \"%s\" \"%s\";", PathText(stagedPath), PathText(localPath)));
}

std::string TRestartBatch::Content(const std::string& batchPath) const {
  std::string text;
  for (const std::string& line : moves_) text += line + "\r\n";
  text += Format("del \"%s\";", PathText(batchPath)) + "\r\n";
  return Utf8ToAnsi(text);
}

void TRestartBatch::Write(const std::string& batchPath) const {
  TReplacementFile file(batchPath);
  const std::string bytes = Content(batchPath);
  file.Write(bytes.data(), bytes.size());
  file.Commit();
}
