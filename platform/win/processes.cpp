#include "platform/win/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/win/kernel_objects_internal.h"

extern char** environ;

namespace {

// The file actions that leave the new program its standard streams and `inherited`, under their
// own numbers, and nothing else: descriptors without close-on-exec (a client library's socket to
// the database server, for one) are not handed on. A descriptor number that is not open is
// passed over by the close.
void KeepOnlyStreamsAnd(posix_spawn_file_actions_t& actions, const std::vector<int>& inherited) {
  int highest = STDERR_FILENO;
  for (const int fd : inherited) highest = std::max(highest, fd);
  for (int fd = STDERR_FILENO + 1; fd <= highest; ++fd) {
    if (std::find(inherited.begin(), inherited.end(), fd) != inherited.end())
      posix_spawn_file_actions_adddup2(&actions, fd, fd);  // to itself: clears close-on-exec
    else
      posix_spawn_file_actions_addclose(&actions, fd);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
}

// Starts argv[0] (on PATH when it has no slash); answers the pid or -errno.
pid_t Spawn(const std::vector<std::string>& args, std::string_view directory,
            const std::vector<std::string>* environment = nullptr, const std::vector<int>& inherited = {}) {
  if (args.empty() || args[0].empty()) return -ENOENT;
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  char** const env = environment ? envp.data() : environ;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder is entered before the closes: it may be named through one of this process's
  // descriptors (/proc/self/fd/<n>), which the closes take away.
  const std::string dir(directory);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  KeepOnlyStreamsAnd(actions, inherited);
  // A program starts with no signal blocked, whatever this thread blocks (the termination signals
  // a program takes in a thread of its own, platform/base/termination_signals.h).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const bool searchPath = args[0].find('/') == std::string::npos;
  const int error = searchPath ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env)
                               : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -error;
}

// Programs started by ShellExecute are not waited for; they are reaped here once they have ended,
// so that they do not stay behind as zombies while this process runs on.
void ReapStartedPrograms(pid_t started) {
  static std::mutex lock;
  static std::vector<pid_t> running;
  std::lock_guard guard(lock);
  std::erase_if(running, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  if (started > 0) running.push_back(started);
}

}  // namespace

BOOL SpawnProcess(const std::vector<std::string>& argv, std::string_view currentDirectory, PROCESS_INFORMATION* info,
                  const std::vector<std::string>* environment, const std::vector<int>& inheritedDescriptors) {
  const pid_t pid = Spawn(argv, currentDirectory, environment, inheritedDescriptors);
  if (pid < 0) {
    SetLastError(static_cast<DWORD>(-pid));
    return 0;
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  if (info) {
    info->hProcess = AddKernelObject(KernelObject{nullptr, process});
    info->hThread = AddKernelObject(KernelObject{nullptr, process});
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
  }
  return 1;
}

BOOL CreateProcess(std::string_view applicationName, std::string_view commandLine, DWORD, std::string_view currentDirectory,
                   const STARTUPINFO&, PROCESS_INFORMATION* info, const std::vector<std::string>* environment,
                   const std::vector<int>& inheritedDescriptors) {
  std::vector<std::string> args = CommandLineToArgv(commandLine);
  if (!applicationName.empty()) {
    if (args.empty()) args.emplace_back();
    args[0] = std::string(applicationName);
  }
  return SpawnProcess(args, currentDirectory, info, environment, inheritedDescriptors);
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
  KernelObject object = FindKernelObject(handle);
  if (!object.process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard guard(KernelObjectLock());
  if (exitCode) *exitCode = PollProcessEnded(*object.process) ? object.process->exitCode : STILL_ACTIVE;
  return 1;
}

intptr_t ShellExecute(HWND, std::string_view, std::string_view file, std::string_view parameters,
                      std::string_view directory, int) {
  std::vector<std::string> args = CommandLineToArgv(parameters);
  args.insert(args.begin(), std::string(file));
  const std::string path(file);
  if (path.find('/') != std::string::npos) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      SetLastError(static_cast<DWORD>(errno));
      return errno == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF;
    }
    if (!S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) {
      SetLastError(static_cast<DWORD>(S_ISREG(info.st_mode) ? EACCES : EISDIR));
      return SE_ERR_NOASSOC;
    }
  }
  const pid_t pid = Spawn(args, directory);
  ReapStartedPrograms(pid);
  if (pid < 0) {
    SetLastError(static_cast<DWORD>(-pid));
    if (-pid == ENOENT) return SE_ERR_FNF;
    if (-pid == EACCES || -pid == EPERM) return SE_ERR_ACCESSDENIED;
    return SE_ERR_OOM;
  }
  return 42;
}
