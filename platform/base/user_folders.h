#pragma once
// The folders a user's run writes to when the program's own folder is not his (programs
// installed by root): the XDG base folders of the user, with the system's "varnex" below them.
// A variable that is unset, empty or not an absolute path counts as unset (the XDG rule); the
// home folder is $HOME, or the password database's when HOME is not set.

#include <string>

// $XDG_STATE_HOME/varnex, by default ~/.local/state/varnex: logs. "" when the user has no home.
std::string UserStateFolder();
// $XDG_CACHE_HOME/varnex, by default ~/.cache/varnex: downloads. "" when the user has no home.
std::string UserCacheFolder();

// Creates every missing folder of `path`, each with mode 0700 (less the umask), as the XDG rule
// asks of base folders a program makes. Raises EOSError naming the folder that cannot be made.
void MakeFolderPath(const std::string& path);

// Whether this user may add files to the folder `dir` (write and search rights, by the
// effective ids; a read-only file system says no).
bool CanAddFilesTo(const std::string& dir);
