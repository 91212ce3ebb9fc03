#pragma once
// A private Firebird server that belongs to one test process (tools/firebird/fbserver.sh), so
// that the test may kill it and start it again without harming any other test. Its alias
// VARNEXQK names "<root>/data/varnexqk.fdb", an empty WIN1250 database.

#include <sys/types.h>

#include <string>

#include "tools/testsupport/firebird_fixture.h"

class TPrivateFirebirdServer {
 public:
  // Starts the server; throws std::runtime_error when the script fails.
  TPrivateFirebirdServer();
  // Stops the server (when it runs) and removes its root folder.
  ~TPrivateFirebirdServer();
  TPrivateFirebirdServer(const TPrivateFirebirdServer&) = delete;
  TPrivateFirebirdServer& operator=(const TPrivateFirebirdServer&) = delete;

  const FirebirdServerSettings& Settings() const { return settings_; }
  const std::string& Root() const { return root_; }
  // "<server>/<port>": the server name as the settings store keeps it for a TCP connection.
  std::string ServerName() const { return settings_.server + "/" + settings_.port; }

  // SIGKILL to the server's process, by its pid; returns once the process has ended.
  void Kill();
  // SIGSTOP and SIGCONT to the server's process: while it is paused, its clients wait for every
  // answer (a stalled server, not a lost one).
  void Pause();
  void Resume();
  // Starts the server again after Kill(), on the same port with the same password.
  void Restart();
  bool Running() const;

 private:
  pid_t Pid() const;
  std::string root_;
  FirebirdServerSettings settings_;
};

// Whether the process runs; a zombie (ended, not yet reaped) counts as ended.
bool ProcessRuns(pid_t pid);
