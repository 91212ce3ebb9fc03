#pragma once
// File-name helpers. The path delimiter on this platform is "/"; names that arrive with Windows
// backslashes are converted by the callers that own them, not here.

#include <string>
#include <string_view>
#include <vector>

constexpr char kPathDelimiter = '/';

std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Joins two parts with exactly one delimiter between them; an empty part gives the other.
std::string JoinPath(std::string_view first, std::string_view second);
// "dir/name.ext" gives "name.ext".
std::string ExtractFileName(std::string_view path);
// "dir/name.ext" gives "dir/" (with the delimiter); a bare name gives "".
std::string ExtractFilePath(std::string_view path);
// "dir/name.ext" gives "dir" (without the delimiter).
std::string ExtractFileDir(std::string_view path);
// "name.tar.gz" gives ".gz"; a name without a dot in its last component gives "".
std::string ExtractFileExt(std::string_view path);
// Replaces (or adds) the extension of the last component; ext includes its dot.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// The components of `path` made absolute (a relative one from the current folder), "." dropped
// and ".." resolved by the text alone: "/a/./b/../c" gives {"a", "c"}; links are not looked at.
// With TDotDot::Kept a ".." stays a component ({"a", "b", "..", "c"}), for a walk that opens one
// component at a time and so has the system resolve it as it resolves the path. Raises EOSError
// when the current folder cannot be read.
enum class TDotDot { ByText, Kept };
std::vector<std::string> AbsolutePathParts(std::string_view path, TDotDot dotDot = TDotDot::ByText);

// The full path of the running program.
std::string ProgramFilePath();
