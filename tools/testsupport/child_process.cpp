#include "tools/testsupport/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The exit code (as WaitChild gives it) once the child has ended and is reaped; none while it
// runs. A pid that is no child of ours gives -1: there is nothing to wait for.
std::optional<int> ReapIfEnded(pid_t pid, int options) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, options);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return std::nullopt;
  if (result < 0) return -1;
  return ExitCodeOf(status);
}

}  // namespace

int WaitChild(pid_t pid, std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const std::optional<int> code = ReapIfEnded(pid, WNOHANG)) return *code;
    if (std::chrono::steady_clock::now() > deadline || (giveUp && giveUp())) break;
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(100ms);
  if (const std::optional<int> code = ReapIfEnded(pid, WNOHANG)) return *code;
  ::kill(pid, SIGKILL);
  ReapIfEnded(pid, 0);
  return -1;
}
