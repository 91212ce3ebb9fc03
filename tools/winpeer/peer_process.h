#pragma once
// A winpeer process started by a test, and the private runtime folder of the test process.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Points VARNEX_RUNTIME_DIR of this process (and of the peers it starts) at a private temporary
// folder, once per process; answers that folder.
const std::string& PrivateRuntimeDir();

class PeerProcess {
 public:
  // Starts winpeer with the arguments (after PrivateRuntimeDir()).
  explicit PeerProcess(const std::vector<std::string>& args);
  // Kills the process if it still runs and reaps it.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to the time for the process to end; its exit code (128 + signal when killed), or
  // nothing when it still runs.
  std::optional<int> WaitExit(int timeoutMs);
  void Kill(int signal);

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Waits until the file exists and holds a complete line ("...\n"); answers its content, or
// nothing after the time-out.
std::optional<std::string> WaitForFileLine(const std::string& path, int timeoutMs);
// Waits until the file holds the text somewhere.
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs);
