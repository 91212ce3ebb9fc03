#include "platform/base/termination_signals.h"

#include <pthread.h>

#include <thread>

namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : ScopedTerminationSignals::kSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void EndByTerminationSignalsFromOneThread() {
  // A blocked signal stays pending even while it is ignored: one ignored from the start is left
  // out, so that it stays ignored.
  sigset_t set;
  sigemptyset(&set);
  for (int signal : ScopedTerminationSignals::kSignals) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_IGN) sigaddset(&set, signal);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }).detach();
}

ScopedTerminationSignals::ScopedTerminationSignals() {
  const sigset_t blocked = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &blocked, &previousMask_);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
}

ScopedTerminationSignals::~ScopedTerminationSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}
