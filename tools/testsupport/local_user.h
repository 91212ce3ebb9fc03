#pragma once
// A local user made for one test, as a site has them: an entry of the password database with a
// private group of his own (no other member) and a home folder of his own (mode 0700), removed
// with his group and home when the object goes. Only root can make one.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/testsupport/temp_dir.h"

class TLocalUser {
 public:
  // Nothing, with the reason in `whyNot`, when this process is not root or the system's
  // useradd fails.
  static std::unique_ptr<TLocalUser> Make(std::string& whyNot);
  ~TLocalUser();
  TLocalUser(const TLocalUser&) = delete;
  TLocalUser& operator=(const TLocalUser&) = delete;

  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }
  const std::string& Home() const { return home_; }

  // The words that start a program as this user (setpriv with his ids and groups): put them
  // before the program's own arguments.
  std::vector<std::string> RunAsPrefix() const;
  // Runs `body` in a forked child as this user, with the umask 002 of a site with private groups,
  // and answers what it wrote to `out`, followed by a note of how the child ended unless it
  // ended with 0.
  std::string Run(const std::function<void(FILE* out)>& body) const;

 private:
  TLocalUser() = default;

  TempDir homeParent_;
  std::string name_;
  std::string home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};
