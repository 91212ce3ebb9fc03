#pragma once
// The download folder of renova and the installer started from it.

#include <string>

#include "platform/win/windows.h"

// The download folder `dir` (without a trailing slash), created 0700 when missing (its parent
// must exist). An existing one is refused, with EOSError "Download folder <dir>: <reason>", when
// it is a symbolic link or no folder, belongs to another user than this one or root, or group or
// others may write to it: nobody else may put a file under the installer's name.
std::string CheckedDownloadFolder(std::string dir);

// Makes the downloaded installer executable for its owner (0700) and starts it through the
// shell's "open", hidden, when `fileName` still names exactly the file `fd` holds, the one that
// was downloaded and checked; otherwise raises Exception and starts nothing.
void StartDownloadedInstaller(HWND owner, const std::string& fileName, int fd);
