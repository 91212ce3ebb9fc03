// Linked into every test program labelled `unit` (cmake/VarnexTargets.cmake). Such a program
// starts no process and mounts nothing, so that `ctest -L unit` runs anywhere in seconds: the
// calls that would are defined here, in the program itself, where they fail the running test
// naming the call and do nothing else. A test that needs them belongs to a program labelled
// `process`.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int Refused(const char* call) {
  ADD_FAILURE() << "a unit test called " << call
                << ": a program labelled unit starts no process and mounts nothing (label it process)";
  errno = EPERM;
  return -1;
}

}  // namespace

extern "C" {

pid_t fork() noexcept { return Refused("fork"); }
pid_t vfork() noexcept { return Refused("vfork"); }
int execve(const char*, char* const[], char* const[]) noexcept { return Refused("execve"); }
int execv(const char*, char* const[]) noexcept { return Refused("execv"); }
int execvp(const char*, char* const[]) noexcept { return Refused("execvp"); }
int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                char* const[]) {
  Refused("posix_spawn");
  return EPERM;
}
int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                 char* const[]) {
  Refused("posix_spawnp");
  return EPERM;
}
int system(const char*) { return Refused("system"); }
FILE* popen(const char*, const char*) {
  Refused("popen");
  return nullptr;
}
int mount(const char*, const char*, const char*, unsigned long, const void*) noexcept { return Refused("mount"); }

}  // extern "C"
