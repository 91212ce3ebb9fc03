/*
 * Starts, waits for and reaps child processes for tests. SpawnChild builds argv, envp and
 * posix_spawn file actions from a TChildProgram. WaitChild polls with non-blocking waits until the
 * child ends, the limit passes or the caller gives up, and then kills it, so the child does not
 * stay unreaped. ChildProcesses reads the kernel's list of this process's unreaped children, and
 * WaitForChildrenOtherThan runs WaitChild on those missing from an earlier snapshot. TForkedHolder
 * and InForkedChild fork the test itself and pass text back to the parent through a pipe.
 */
#include "tools/testsupport/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

// Declared here for CurrentEnvironment, which copies the calling process's environment from it.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Maps a wait status to a shell-style code: a normal exit gives its status, a signal gives 128
// plus its number (SIGTERM, 15, gives 143), and anything else gives -1.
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
  // Retries when a signal interrupts the wait, so an interruption is not taken for a missing
  // child.
  do {
    result = ::waitpid(pid, &status, options);
  } while (result < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child still runs.
  if (result == 0) return std::nullopt;
  if (result < 0) return -1;
  return ExitCodeOf(status);
}

}  // namespace

int WaitChild(pid_t pid, std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Polls every 2 ms. giveUp is asked only after a poll that found the child running, so a
    // giveUp that answers true on its third call lets the child be polled three times before the
    // grace period.
    if (const std::optional<int> code = ReapIfEnded(pid, WNOHANG)) return *code;
    if (std::chrono::steady_clock::now() > deadline || (giveUp && giveUp())) break;
    std::this_thread::sleep_for(2ms);
  }
  // The grace lets a child that was just ending as the limit passed be reaped with its real code
  // instead of being killed.
  std::this_thread::sleep_for(100ms);
  if (const std::optional<int> code = ReapIfEnded(pid, WNOHANG)) return *code;
  ::kill(pid, SIGKILL);
  // Blocks until the killed child is reaped, so no zombie stays behind; its code is dropped and -1
  // is answered.
  ReapIfEnded(pid, 0);
  return -1;
}

std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  std::error_code error;
  // A folder that cannot be listed sets `error` and yields no children instead of throwing. Each
  // thread has its own children file, so children started from any thread are found.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream list(task.path() / "children");
    pid_t pid = 0;
    while (list >> pid) children.push_back(pid);
  }
  return children;
}

size_t WaitForChildrenOtherThan(const std::vector<pid_t>& known, std::chrono::milliseconds limit) {
  size_t waited = 0;
  // The list is taken once, at the call: a child started while this waits is not waited for.
  for (const pid_t pid : ChildProcesses()) {
    if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
    WaitChild(pid, limit);
    ++waited;
  }
  return waited;
}

pid_t SpawnChild(const TChildProgram& program) {
  // The strings are copied because posix_spawn wants non-const char pointers, and the copies must
  // outlive the spawn call. Both arrays end with the null pointer the call requires.
  std::vector<std::string> args = program.args, env = program.env;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!program.inputFile.empty())
    posix_spawn_file_actions_addopen(&actions, 0, program.inputFile.c_str(), O_RDONLY, 0);
  if (!program.outputFile.empty()) {
    const int mode = O_WRONLY | O_CREAT | (program.appendOutput ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&actions, 1, program.outputFile.c_str(), mode, 0600);
    // Comes after the open of fd 1, so standard error shares the output file and its offset.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // A dup2 onto the same number clears close-on-exec in the child, so each listed descriptor
  // survives the exec.
  for (const int fd : program.inherited) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (program.ownProcessGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its process group id.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int error = program.searchPath
                        ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
                        : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  // Both objects are released on both paths, before the result is checked.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // posix_spawn answers its error instead of setting errno; it is copied there to keep
    // SpawnChild's contract.
    errno = error;
    return -1;
  }
  return pid;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

TForkedHolder::TForkedHolder(const std::function<std::string()>& take) {
  int fds[2];
  // On failure pid_ stays -1, so Kill does nothing and Reply is empty.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    std::string reply;
    try {
      reply = take();
    } catch (...) {
    }
    // The parent reads only up to the first newline, so a reply that holds a newline of its own
    // arrives cut at it.
    reply += '\n';
    // A failed write ends the child at once. Otherwise it sleeps until it is killed and never
    // returns into the test's code.
    if (::write(fds[1], reply.data(), reply.size()) < 0) ::_exit(1);
    while (true) ::pause();
  }
  ::close(fds[1]);
  // The parent reads byte by byte until the newline or the end of the pipe. A child that dies
  // before writing closes its end, so the read answers 0 and the reply stays empty. The check of
  // pid_ skips reading when the fork failed.
  char c;
  while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') reply_ += c;
  ::close(fds[0]);
}

TForkedHolder::~TForkedHolder() { Kill(); }

void TForkedHolder::Kill() {
  // Can be called again: pid_ is reset to -1 after the reap, so the destructor after an explicit
  // Kill does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ReapIfEnded(pid_, 0);
  pid_ = -1;
}

std::string InForkedChild(const std::function<bool()>& become, const std::function<void(FILE* out)>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // The child writes through a stdio stream over the pipe's write end. fclose flushes it before
    // _exit, which flushes no stdio buffers and runs none of the parent's exit handlers.
    FILE* out = fdopen(pipeFds[1], "w");
    // The child exits with 2 before body runs, having written nothing.
    if (!become()) _exit(2);
    body(out);
    fclose(out);
    _exit(0);
  }
  // The parent closes its write end so that the read loop meets end of file once the child's end
  // closes.
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The note gives the raw wait status, not the exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child ended with status " + std::to_string(status);
  return text;
}

std::string AsUnprivilegedUser(const std::function<void(FILE* out)>& body) {
  // The group id is dropped first, while the process still has the right to change it. A non-root
  // user runs body unchanged.
  return InForkedChild([] { return getuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }, body);
}
