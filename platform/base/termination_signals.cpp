/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and records their dispositions;
 * destruction restores those dispositions before the old mask, so pending signals meet the
 * restored handlers.
 */
#include "platform/base/termination_signals.h"

#include <pthread.h>

ScopedTerminationSignals::ScopedTerminationSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : kSignals) sigaddset(&blocked, signal);
  pthread_sigmask(SIG_BLOCK, &blocked, &previousMask_);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
}

ScopedTerminationSignals::~ScopedTerminationSignals() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}
