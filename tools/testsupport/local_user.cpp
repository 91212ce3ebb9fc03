/*
 * Makes and removes a throwaway local account by running the system's useradd, userdel and
 * groupdel as child programs, then runs code or programs under that account's ids. Make fills the
 * name, home, uid and gid that the destructor, RunAsPrefix and Run rely on later. An empty name
 * marks an object whose account must not be deleted.
 */
#include "tools/testsupport/local_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tools/testsupport/child_process.h"

namespace {

// Runs an account tool with a fixed PATH and its output discarded. Answers the exit code from
// WaitChild with a 60-second limit, or -1 when the spawn fails.
int RunTool(const std::vector<std::string>& args) {
  TChildProgram tool;
  tool.args = args;
  tool.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  tool.outputFile = "/dev/null";
  tool.appendOutput = true;
  const pid_t pid = SpawnChild(tool);
  return pid < 0 ? -1 : WaitChild(pid, std::chrono::seconds(60));
}

}  // namespace

std::unique_ptr<TLocalUser> TLocalUser::Make(std::string& whyNot) {
  if (geteuid() != 0) {
    whyNot = "needs root to make a local user";
    return nullptr;
  }
  // The process id plus a counter keeps names distinct across processes and across calls in one
  // process; pid 4211 gives "vxt4211x0", then "vxt4211x1".
  static std::atomic<int> made{0};
  std::unique_ptr<TLocalUser> user(new TLocalUser);
  user->name_ = "vxt" + std::to_string(getpid()) + "x" + std::to_string(made++);
  user->home_ = user->homeParent_.file(user->name_);
  // The home lies inside a temporary folder made by this process, so that folder must be
  // traversable by the new user.
  if (chmod(user->homeParent_.path().c_str(), 0755) != 0) {
    whyNot = "cannot open the home's parent to the user";
    return nullptr;
  }
  const int code = RunTool({"/usr/sbin/useradd", "--user-group", "--create-home", "--home-dir", user->home_,
                            "--shell", "/usr/sbin/nologin", user->name_});
  const passwd* entry = code == 0 ? getpwnam(user->name_.c_str()) : nullptr;
  if (entry == nullptr) {
    whyNot = "useradd " + user->name_ + " failed (" + std::to_string(code) + ")";
    RunTool({"/usr/sbin/userdel", user->name_});
    // Clearing the name keeps the destructor from trying to delete the account again.
    user->name_.clear();
    return nullptr;
  }
  user->uid_ = entry->pw_uid;
  user->gid_ = entry->pw_gid;
  // Makes the home private, whatever mode useradd gave it.
  chmod(user->home_.c_str(), 0700);
  return user;
}

TLocalUser::~TLocalUser() {
  if (name_.empty()) return;
  RunTool({"/usr/sbin/userdel", "--force", name_});
  // A group left behind (a system whose userdel keeps it) goes too.
  if (getgrnam(name_.c_str()) != nullptr) RunTool({"/usr/sbin/groupdel", name_});
}

std::vector<std::string> TLocalUser::RunAsPrefix() const {
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--init-groups",
          "--"};
}

std::string TLocalUser::Run(const std::function<void(FILE* out)>& body) const {
  return InForkedChild(
      [this] {
        // Order matters: the groups and gid change while the child is still root, because after
        // setuid it could not change them.
        if (initgroups(name_.c_str(), gid_) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) return false;
        umask(002);
        return true;
      },
      body);
}
