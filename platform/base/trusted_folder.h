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

// Opens `dir` (a relative one from the current folder) one name at a time from the root down,
// as the system resolves the path, and checks each folder reached on its descriptor: owned by
// root or this user, and writable by no other user (AccessOfOtherUsers: a group that holds only
// the owner is his) unless it is sticky (the rule OpenSSH's StrictModes applies to the path of a
// key file). `dir` itself may not be writable by others even when sticky. A ".." is the parent of
// the folder reached; a symbolic link is followed to its target, whose folders are checked in
// turn, when the folder that holds the link is one only root and this user may change (in a
// sticky folder the link must be theirs too): so every spelling of one folder (relative, through
// a link, absolute) gets one answer. A missing `dir` is created 0700 (its parent must exist, and
// not through a dangling link), unless `missing` says it is refused. Answers the descriptor of
// `dir`, which the caller closes, so that work in it never looks the path up again.
// A refusal raises EUntrustedFolder "<role> <dir>: <reason>", or "<role> <dir>: <folder>:
// <reason>" when a folder above fails (named by the path the walk reached it by); the error code
// says why: ENOENT missing, ENOTDIR not a folder, EPERM another user's, writable by others or a
// link another user may replace, ELOOP too many links, else the system's.
enum class TMissingFolder { Create, Refuse };
int OpenTrustedFolder(const std::string& dir, const std::string& role,
                      TMissingFolder missing = TMissingFolder::Create);
