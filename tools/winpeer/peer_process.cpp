/*
 * Starts winpeer child processes for tests and waits on them and on the files they write.
 * PrivateRuntimeDir creates one temporary folder per process and points VARNEX_RUNTIME_DIR at it
 * before the first peer starts. Peers inherit the environment, so all of them share that folder.
 * WaitExit reaps the child by polling and keeps its exit code, which the destructor checks before
 * killing.
 */
#include "tools/winpeer/peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/testsupport/temp_dir.h"

extern char** environ;

const std::string& PrivateRuntimeDir() {
  static TempDir dir;
  // As function statics, the folder is made and the variable set only on the first call, even when
  // several threads call at once.
  static const bool pointed = [] {
    setenv("VARNEX_RUNTIME_DIR", dir.path().c_str(), 1);
    return true;
  }();
  (void)pointed;
  return dir.path();
}

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
  PrivateRuntimeDir();
  std::vector<std::string> all{WINPEER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn answers an error number rather than -1, so any non-zero result throws.
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start winpeer");
}

PeerProcess::~PeerProcess() {
  // exitCode_ is set only once the child is reaped, so the destructor never signals a pid already
  // reaped.
  if (!exitCode_) {
    kill(pid_, SIGKILL);
    WaitExit(10000);
  }
}

std::optional<int> PeerProcess::WaitExit(int timeoutMs) {
  if (exitCode_) return exitCode_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      // A kill by SIGKILL (9) gives 128 + 9 = 137. The cached code answers later calls without
      // waitpid.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    // Checked after one waitpid, so a timeout of 0 still looks once; polled every 5 ms.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PeerProcess::Kill(int signal) { kill(pid_, signal); }

namespace {

std::string ReadAllText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::optional<std::string> WaitForFileLine(const std::string& path, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string content = ReadAllText(path);
    // A missing file reads as empty and the wait goes on. Once the content ends with a newline,
    // all of it is returned, however many lines it holds.
    if (!content.empty() && content.back() == '\n') return content;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (ReadAllText(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
