#pragma once
// Stored client-file names come from database rows, that is from outside. They are written with
// Windows delimiters ("<app>\bin\varnex.exe"); on this platform a name becomes a path under the
// folder its tag stands for. A name is refused, never repaired, when it could leave that folder.

#include <optional>
#include <string>
#include <string_view>

// A stored name split at its tag: "<App>\x.dll" gives tag "app" (lower-cased, ASCII) and
// remainder "\x.dll". A name that does not begin with "<" has no tag and is all remainder.
// A "<" without a following ">" gives nullopt.
struct TStoredNameParts {
  bool tagged = false;
  std::string tag;
  std::string remainder;
};
std::optional<TStoredNameParts> SplitStoredName(std::string_view storedName);

// The remainder as a relative path with "/" delimiters, when it is confined: no control
// character or NUL, no ":" (drive letters and stream names), no ".." component, not ending in a
// delimiter, at least one component. "." components and repeated delimiters are dropped.
// A leading delimiter is allowed only when allowLeadingDelimiter is set (after a tag the
// remainder normally begins with one; an untagged name that begins with one is absolute).
std::optional<std::string> ConfineRelativeName(std::string_view remainder, bool allowLeadingDelimiter);
