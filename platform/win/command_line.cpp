/*
 * Splits command lines and quotes arguments by the Windows rules, as two inverse operations.
 * QuoteCommandLineArgument writes what CommandLineToArgv reads back unchanged.
 */
#include "platform/win/command_line.h"

std::vector<std::string> CommandLineToArgv(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        // Three backslashes then a quote give one backslash and a literal quote. Four give two
        // backslashes, and the quote is left to toggle quoting.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside quotes gives one quote and keeps quoting on.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    // An argument is pushed even when it is empty, so the line "" gives one empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteCommandLineArgument(std::string_view argument) {
  std::string quoted = "\"";
  size_t slashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++slashes;
    } else {
      // Backslashes already copied are doubled, plus one more to escape the quote. For example,
      // a\" becomes a\\\" inside the quotes.
      if (c == '"') quoted.append(slashes + 1, '\\');
      slashes = 0;
    }
    quoted += c;
  }
  quoted.append(slashes, '\\');
  return quoted + '"';
}
