#pragma once
// Starting the child processes of a test, and waiting for them with a limit, so that a hung
// program ends the test case instead of the whole run.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// How a test starts a program: `args[0]` is a path, or with `searchPath` a name looked up on
// PATH; `env` is the program's whole environment. Standard input comes from `inputFile` when it
// is given; standard output and error go to `outputFile` when it is given (created 0600,
// appended to with `appendOutput`, else emptied). With `ownProcessGroup` the child leads a
// process group of its own, so that a kill of -pid reaches it and what it started.
struct TChildProgram {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string inputFile;
  std::string outputFile;
  bool appendOutput = false;
  bool searchPath = false;
  bool ownProcessGroup = false;
  std::vector<int> inherited;  // descriptors the child receives under the same numbers
};

// Answers the child's pid, or -1 with errno set when it could not be started.
pid_t SpawnChild(const TChildProgram& program);

// The calling process's environment, as SpawnChild takes it.
std::vector<std::string> CurrentEnvironment();

// Waits until the child `pid` ends and reaps it. After `limit`, or as soon as `giveUp` (checked
// between polls) returns true, the child has a grace of 100 ms to end on its own and is then
// killed (SIGKILL) and reaped.
// Returns its exit code, 128 + the signal number when a signal ended it, or -1 when it was
// killed here.
int WaitChild(pid_t pid, std::chrono::milliseconds limit, const std::function<bool()>& giveUp = {});

// The children of this process not yet reaped, running or ended, as the kernel lists them for
// each of its threads (/proc/self/task/<tid>/children).
std::vector<pid_t> ChildProcesses();

// Waits for every child of this process that is not among `known` to end, and reaps it (each
// with `limit`, as WaitChild). When it returns, whatever a program started since `known` was
// taken was to do is done, so a test can tell that something did not happen. Answers how many
// such children there were.
size_t WaitForChildrenOtherThan(const std::vector<pid_t>& known, std::chrono::milliseconds limit);

// A child forked from the test that takes something (a lock, an open temporary file) and holds it
// until Kill() or destruction, which end it with SIGKILL as a crash would. `take` runs in the
// child and leaves alive what must be held (allocated and never freed: the child never returns);
// the text it answers (a path) arrives in Reply(). A take that throws gives an empty reply.
class TForkedHolder {
 public:
  explicit TForkedHolder(const std::function<std::string()>& take);
  ~TForkedHolder();
  TForkedHolder(const TForkedHolder&) = delete;
  TForkedHolder& operator=(const TForkedHolder&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Reply() const { return reply_; }
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string reply_;
};

// Runs `body` in a forked child once `become` has given it the identity it runs with (a child
// whose `become` answers false ends with 2 at once), and answers what it wrote to `out`,
// followed by a note of how the child ended unless it ended with 0.
std::string InForkedChild(const std::function<bool()>& become, const std::function<void(FILE* out)>& body);

// Runs `body` in a forked child as a user without root's rights (nobody, 65534, when this runs as
// root, else this user) and answers what it wrote to `out`, followed by a note of how the child
// ended unless it ended with 0.
std::string AsUnprivilegedUser(const std::function<void(FILE* out)>& body);
