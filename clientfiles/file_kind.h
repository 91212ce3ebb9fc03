#pragma once
// What a file system object that is not a regular file is, for the messages that refuse or pass
// over one where a file was expected.

#include <string>

// "adresář", "pojmenovaná roura", "soket", "zařízení" or "zvláštní soubor", by its st_mode.
std::string NotAFileKind(unsigned mode);
