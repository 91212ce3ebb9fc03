/*
 * Drives a per-process database server through an external shell script. The constructor makes a
 * temporary root, has the script start a server there and reads the connection settings from the
 * env.sh the script writes. Kill, Pause and Resume signal the pid in server.pid, read again on
 * each call so they follow a restart. Restart and the destructor call the script again.
 */
#include "tools/testsupport/private_server.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

void RunScript(const std::string& command, const std::string& root) {
  // A port and password of the environment belong to another server (the suite's shared one).
  const std::string line = "env -u VARNEX_FB_PORT -u VARNEX_FB_PASSWORD bash '" VARNEX_FBSERVER_SCRIPT "' " + command +
                           " '" + root + "' >/dev/null";
  // Any nonzero status from the shell becomes an exception naming the command and the root.
  if (std::system(line.c_str()) != 0) throw std::runtime_error("fbserver.sh " + command + " failed for " + root);
}

std::string SettingOf(const std::string& envFile, const std::string& name) {
  std::ifstream in(envFile);
  std::string line;
  const std::string prefix = "export " + name + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(prefix.size());
    // Strips one pair of surrounding single quotes, so "export VARNEX_FB_PORT='3051'" gives 3051.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    return value;
  }
  // Only the first matching line counts. A setting absent from the file is an error, not an empty
  // value.
  throw std::runtime_error(name + " is missing in " + envFile);
}

}  // namespace

bool ProcessRuns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The process name in the stat line sits in parentheses and may itself hold spaces or ')', so
  // the state letter is taken two characters after the last ')'. For example, "123 (a b) Z" reads
  // 'Z', a zombie. A missing file reads as ended.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TPrivateFirebirdServer::TPrivateFirebirdServer() {
  std::string pattern = "/tmp/varnex-fbserver-XXXXXX";
  // mkdtemp replaces the Xs in the string's own buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  root_ = pattern;
  RunScript("start", root_);
  const std::string env = root_ + "/env.sh";
  settings_ = {SettingOf(env, "VARNEX_FB_SERVER"), SettingOf(env, "VARNEX_FB_PORT"), SettingOf(env, "VARNEX_FB_USER"),
               SettingOf(env, "VARNEX_FB_PASSWORD")};
}

TPrivateFirebirdServer::~TPrivateFirebirdServer() {
  // An exception must not leave a destructor, so a failed stop is ignored.
  try {
    RunScript("stop", root_);
  } catch (const std::exception&) {
  }
}

pid_t TPrivateFirebirdServer::Pid() const {
  std::ifstream in(root_ + "/server.pid");
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) throw std::runtime_error("no server pid in " + root_);
  return pid;
}

bool TPrivateFirebirdServer::Running() const { return ProcessRuns(Pid()); }

void TPrivateFirebirdServer::Kill() {
  const pid_t pid = Pid();
  ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessRuns(pid)) {
    // Polls every 5 ms, for up to 10 seconds, until the process has ended or become a zombie.
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the killed server still runs");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TPrivateFirebirdServer::Pause() { ::kill(Pid(), SIGSTOP); }
void TPrivateFirebirdServer::Resume() { ::kill(Pid(), SIGCONT); }

void TPrivateFirebirdServer::Restart() { RunScript("restart", root_); }
