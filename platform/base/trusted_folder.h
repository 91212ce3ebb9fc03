#pragma once
// A folder whose content is started or trusted (the download folder of an installer): what lies
// in it is as safe as every folder on its path, since whoever may rename one of them may swap
// everything below it.

#include <string>

#include "platform/base/exceptions.h"

// A folder on the path that is refused; Folder() names it (the checked folder or one above it).
class EUntrustedFolder : public EOSError {
 public:
  EUntrustedFolder(std::string message, int errorCode, std::string folder)
      : EOSError(std::move(message), errorCode), folder_(std::move(folder)) {}
  const std::string& Folder() const noexcept { return folder_; }

 private:
  std::string folder_;
};

// Opens `dir` (a relative one from the current folder) one folder at a time from the root down,
// each opened O_DIRECTORY|O_NOFOLLOW relative to the one above (a ".." too, which is thus the
// parent of the folder reached, as the system resolves it) and checked on its descriptor:
// owned by root or this user, and writable by no one else unless it is sticky (the rule OpenSSH's
// StrictModes applies to the path of a key file). `dir` itself may not be writable by others
// even when sticky. A missing `dir` is created 0700 (its parent must exist), unless `missing` says
// it is refused. Answers the descriptor of `dir`, which the caller closes, so that work in it never
// looks the path up again.
// A refusal raises EUntrustedFolder "<role> <dir>: <reason>", or "<role> <dir>: <folder>:
// <reason>" when a folder above fails; the error code says why: ENOENT missing, ELOOP a symbolic
// link, ENOTDIR not a folder, EPERM another user's or writable by others, else the system's.
enum class TMissingFolder { Create, Refuse };
int OpenTrustedFolder(const std::string& dir, const std::string& role,
                      TMissingFolder missing = TMissingFolder::Create);
