#pragma once
// The signals by which a desktop, a terminal or a service manager ends a program: SIGINT, SIGTERM
// and SIGHUP. They belong to the program (or to the host process of a library): a library we load
// must keep no handler of its own for them.
//
// The Firebird client installs SIGINT and SIGTERM handlers at its first attach. They shut the
// client down from a thread of their own while another thread still uses the connection, and
// after the library is unloaded they point into unmapped code. So every call that may install
// them runs inside a ScopedTerminationSignals: while it lives, the calling thread has the three
// signals blocked; when it ends, their dispositions are set back to what they were when it began
// (whatever was installed meanwhile is gone) and the thread's signal mask is restored, so that a
// signal that came meanwhile is delivered to the program's own handler, or ends the program by
// its default action, only then. Guards may nest.

#include <signal.h>

#include <iterator>

class ScopedTerminationSignals {
 public:
  ScopedTerminationSignals();
  ~ScopedTerminationSignals();
  ScopedTerminationSignals(const ScopedTerminationSignals&) = delete;
  ScopedTerminationSignals& operator=(const ScopedTerminationSignals&) = delete;

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

 private:
  struct sigaction saved_[std::size(kSignals)];
  sigset_t previousMask_;
};
