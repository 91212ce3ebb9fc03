#pragma once
// The download folder of renova and the installer started from it.

#include <string>

#include "platform/win/windows.h"

// The download folder when the caller names none: "temp" beside the program file where this
// user may put the installer there (the folder exists and takes new files, or it is missing and
// the program's folder takes it); otherwise (a program installed by root) the user's cache folder
// (UserCacheFolder), unless he has none.
std::string DefaultDownloadFolder(const std::string& programFile);
// Makes the missing folders above the default download folder `dir` (the cache folder's base
// folders, 0700); what cannot be made is left to the opening of the folder to report.
void MakeDefaultDownloadFolderParents(const std::string& dir);

// The download folder `dir`, created 0700 when missing (its parent must exist), opened and
// checked along its whole path (OpenTrustedFolder): every folder from the root down is root's or
// this user's and writable by no one else (a sticky one above it excepted), so nobody else may
// put a file under the installer's name or swap the folder. Answers its descriptor, which the
// caller closes; a refusal raises EUntrustedFolder "Download folder <dir>: ...".
int OpenDownloadFolder(const std::string& dir);

// Removes what killed downloads left in the download folder `dir` (RemoveStaleTemporaries),
// through the folder the same walk opens and only when it accepts it; a folder that is missing
// (it is not made here) or refused is not looked into. Never throws.
void RemoveStaleDownloads(const std::string& dir);

// Makes the downloaded installer executable for its owner (0700) and starts it through the
// shell's "open", hidden, in its folder, when `fileName`'s name in the held download folder
// `folderFd` still names exactly the file `fd` holds, the one that was downloaded and checked;
// otherwise raises Exception and starts nothing. The name is never looked up from the root again.
void StartDownloadedInstaller(HWND owner, int folderFd, const std::string& fileName, int fd);
