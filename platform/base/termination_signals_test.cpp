/*
 * Checks, in forked children, that ScopedTerminationSignals holds back a termination signal raised
 * inside the guard and keeps handlers that another library installs meanwhile from ever running.
 * After the guard, the signal must reach whatever disposition the program had before. A second
 * test checks that nested guards restore the handlers and the blocked mask when they end.
 */
#include "platform/base/termination_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Foreign(int) { _exit(90); }
void Own(int signal) { _exit(100 + signal); }

// Reads the current handler without changing it, as a pointer that can be compared with Foreign or
// Own.
void* Handler(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return reinterpret_cast<void*>(action.sa_handler);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// In a child process: the program's disposition, a guard in which "a library" installs handlers
// of its own and the signal arrives, then the end of the guard.
int RunInChild(int signal, void (*programHandler)(int)) {
  const pid_t pid = fork();
  if (pid == 0) {
    Install(signal, programHandler);
    {
      ScopedTerminationSignals guard;
      for (int s : ScopedTerminationSignals::kSignals) Install(s, Foreign);
      kill(getpid(), signal);  // pending: blocked in this (the only) thread
      // Exit 91 means the library could not install its handler inside the guard; exit 90 would
      // mean Foreign ran.
      if (Handler(signal) != reinterpret_cast<void*>(Foreign)) _exit(91);
    }
    _exit(0);  // the signal was lost
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(TerminationSignals, ASignalDuringTheGuardReachesTheProgramsOwnDispositionAfterIt) {
  for (int signal : ScopedTerminationSignals::kSignals) {
    SCOPED_TRACE(strsignal(signal));
    // Expected: SIG_DFL kills the child by the signal itself, Own exits with 100 plus the signal
    // number (SIGTERM's 15 gives 115), and SIG_IGN lets the child reach _exit(0).
    const int byDefault = RunInChild(signal, SIG_DFL);
    EXPECT_TRUE(WIFSIGNALED(byDefault) && WTERMSIG(byDefault) == signal) << byDefault;
    const int byOwn = RunInChild(signal, Own);
    EXPECT_TRUE(WIFEXITED(byOwn) && WEXITSTATUS(byOwn) == 100 + signal) << byOwn;
    const int ignored = RunInChild(signal, SIG_IGN);
    EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 0) << ignored;
  }
}

TEST(TerminationSignals, NestedGuardsRestoreTheMaskAndTheHandlers) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  Install(SIGHUP, Own);
  {
    ScopedTerminationSignals outer;
    {
      ScopedTerminationSignals inner;
      Install(SIGHUP, Foreign);
    }
    EXPECT_EQ(Handler(SIGHUP), reinterpret_cast<void*>(Own));
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    EXPECT_TRUE(sigismember(&during, SIGTERM)) << "the outer guard still blocks";
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  // Resets SIGHUP so that the Own handler does not outlive this test in the test process.
  Install(SIGHUP, SIG_DFL);
}

}  // namespace
