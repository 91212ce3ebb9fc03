/*
 * Turns a st_mode into a Czech noun; any other mode, regular included, gets the fallback.
 */
#include "clientfiles/file_kind.h"

#include <sys/stat.h>

std::string NotAFileKind(unsigned mode) {
  if (S_ISDIR(mode)) return "adresář";
  if (S_ISFIFO(mode)) return "pojmenovaná roura";
  if (S_ISSOCK(mode)) return "soket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "zařízení";
  return "zvláštní soubor";
}
