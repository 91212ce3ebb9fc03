#pragma once
// Private folders: the runtime folder, the registry folder and the like, which no other user may
// reach or plant anything in; and the rule they share with private files.

#include <sys/types.h>

#include <string>

struct stat;

// Who besides its owner may reach a file or folder, on its status: the bits of others, and those
// of the group unless the group holds only the owner: he is a member (by his primary group or as
// a listed one) and nobody else is, neither listed in the group database nor with it as his
// primary group (a user-private group, as Debian's umask 002 layout gives each user). Answers
// those bits in the group's and the others' places (within 0077); 0 when no other user gets in.
// A group the databases do not know is taken as one others may hold.
mode_t AccessOfOtherUsers(const struct stat& info);

// The owner and access rule of what is private, on its status: owned by the effective user (the
// owner of every file and folder this process makes), with no access for other users
// (AccessOfOtherUsers) beyond the bits of `allowed`. Raises EOSError "<label>: owned by another
// user" or "<label>: open to other users" (EPERM).
void CheckPrivateOwnerAndMode(const struct stat& info, const std::string& label, mode_t allowed = 0);
// The same rule as an answer: owned by the effective user and reached by no other user.
bool IsPrivate(const struct stat& info);

// The rules of every private folder: `dir` is created with mode 0700 when missing (its parent
// must exist); an existing one must be a real directory (not a symbolic link), owned by the user,
// with no access for others and none for the group, except reading and searching when
// groupMayRead. Answers the folder without a trailing slash; a refusal raises EOSError
// "<role> <dir>: <reason>".
std::string CheckedPrivateDirectory(std::string dir, const std::string& role, bool groupMayRead);

// The same rules for the folder `name` in the folder `parentFd` holds (AT_FDCWD: the current
// one), checked on the folder opened (O_DIRECTORY|O_NOFOLLOW) rather than on its name, so that
// nothing swapped in under the name after the check is used; messages name it `shownDir`.
// Answers the descriptor, which the caller closes.
int OpenPrivateDirectoryAt(int parentFd, const std::string& name, const std::string& shownDir, const std::string& role,
                           bool groupMayRead);
