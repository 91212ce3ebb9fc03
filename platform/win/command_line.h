#pragma once
// The Windows command-line rules: how a command line is split into arguments, and how one
// argument is written so that the split gives it back.

#include <string>
#include <string_view>
#include <vector>

// Splits a command line by the Windows rules: blanks and tabs separate arguments; double quotes
// group (a doubled quote inside quotes is one quote); 2n backslashes before a quote give n
// backslashes, 2n+1 give n and a literal quote; other backslashes are literal.
std::vector<std::string> CommandLineToArgv(std::string_view commandLine);

// One argument in double quotes, escaped so that CommandLineToArgv gives it back exactly:
// each quote becomes \", and the backslashes before a quote or before the closing quote are
// doubled.
std::string QuoteCommandLineArgument(std::string_view argument);
