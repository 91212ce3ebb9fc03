#pragma once
// Private folders: the runtime folder, the registry folder and the like, which no other user may
// reach or plant anything in; and the rule they share with private files.

#include <sys/types.h>

#include <string>

struct stat;

// The owner and access rule of what is private, on its status: owned by the effective user (the
// owner of every file and folder this process makes), with no access for the group or others
// beyond the bits of `allowed`. Raises EOSError "<label>: owned by another user" or "<label>:
// open to other users" (EPERM).
void CheckPrivateOwnerAndMode(const struct stat& info, const std::string& label, mode_t allowed = 0);

// The rules of every private folder: `dir` is created with mode 0700 when missing (its parent
// must exist); an existing one must be a real directory (not a symbolic link), owned by the user,
// with no access for others and none for the group, except reading and searching when
// groupMayRead. Answers the folder without a trailing slash; a refusal raises EOSError
// "<role> <dir>: <reason>".
std::string CheckedPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead);

// The same rules, checked on the folder opened (O_DIRECTORY|O_NOFOLLOW) rather than on its name,
// so that nothing swapped in under the name after the check is used. Answers the descriptor,
// which the caller closes.
int OpenPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead);

// The same for the folder `name` in the folder `parentFd` holds (AT_FDCWD: the current one);
// messages name it `shownDir`.
int OpenPrivateDirectoryAt(int parentFd, const std::string& name, const std::string& shownDir, const std::string& role,
                           bool groupMayRead);
