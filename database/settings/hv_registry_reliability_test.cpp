// The settings store with two real processes on one hive file.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/settings/hv_settings_groups.h"
#include "platform/crypto/rc6_cipher.h"
#include "tools/testsupport/temp_dir.h"

// The test process's own environment, copied into each child it spawns.
extern char** environ;

namespace {

class TwoProcessTest : public ::testing::Test {
 protected:
  // Spawns the writer program with a group name and a save count. The child gets this process's
  // environment, with its registry-directory entry replaced by the temporary directory, so it
  // writes the same hive files that env_ reads.
  pid_t Start(const std::string& group, int count) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // 20 is the length of the prefix being compared, including the equals sign.
      if (std::strncmp(*e, "VARNEX_REGISTRY_DIR=", 20) != 0) env.push_back(*e);
    }
    env.push_back("VARNEX_REGISTRY_DIR=" + dir_.path());
    std::vector<std::string> args = {REGHAMMER_PROGRAM, group, std::to_string(count)};
    std::vector<char*> argv, envp;
    // The pointers come from args and env, which stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    return pid;
  }
  // Retries waits that signals interrupted and returns -1 on any other wait error. A signal death
  // is returned as 1000 plus the signal number, so it cannot be mistaken for an exit code from 0
  // to 255.
  static int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  TempDir dir_;
  FileRegistryEnv env_{dir_.path()};
  TDCP_rc6 cipher_;
};

// Two writers save different groups into one hive file at the same time, each value carrying the
// save's index. If a save overwrote the other process's changes, some value would end below 999.
TEST_F(TwoProcessTest, ConcurrentSavesOfTwoGroupsLoseNothing) {
  constexpr int kSaves = 1000;
  const pid_t foto = Start("foto", kSaves);
  const pid_t proxy = Start("proxy", kSaves);
  EXPECT_EQ(Wait(foto), 0);
  EXPECT_EQ(Wait(proxy), 0);

  // A fresh store loads from the files after both writers have exited.
  THVRegistry store(&env_);
  store.DCP_RC6 = &cipher_;
  const std::string last = std::to_string(kSaves - 1);
  THVRWelderFotoSettings& f = store.WelderFotoSettings();
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(f.BlackPrinter, "black-" + last);
  EXPECT_EQ(f.ColorPrinter, "color-" + last);
  for (int32_t value : {f.EN13133FotoLeft, f.EN13133FotoTop, f.EN1418FotoLeft, f.EN1418FotoTop, f.EN17660FotoLeft,
                        f.EN17660FotoTop, f.EN287FotoLeft, f.EN287FotoTop, f.EN13067PrintLeft, f.EN13067PrintTop}) {
    EXPECT_EQ(value, kSaves - 1);
  }
  THVRProxySettings& p = store.ProxySettings();
  ASSERT_TRUE(p.Load());
  EXPECT_EQ(p.HTTPProxyPort, kSaves - 1);
  EXPECT_EQ(p.HTTPProxyServer, "proxy-" + last);
  EXPECT_EQ(p.HTTPProxyUserName, "httpuser-" + last);
  EXPECT_EQ(p.HTTPProxyPassword, "httppass-" + last);
  EXPECT_EQ(p.FTPProxyUserName, "ftpuser-" + last);
  EXPECT_EQ(p.FTPProxyPassword, "ftppass-" + last);
}

TEST_F(TwoProcessTest, WriterKilledWhileSavingLeavesALoadableHive) {
  for (int round = 0; round < 5; ++round) {
    const bool proxyRound = round % 2 == 0;
    // A million saves keeps the writer busy until it is killed. The rounds alternate between the
    // proxy and foto groups.
    const pid_t writer = Start(proxyRound ? "proxy" : "foto", 1000000);
    // Kill it in the middle of its saves: after its first one has reached the hive.
    const std::string key = proxyRound ? "Software\\Halbek\\VarnexQK\\Internet" : "Software\\Halbek\\VarnexQK\\Foto";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!env_.LoadHive(HKEY_LOCAL_MACHINE).KeyExists(key) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The extra wait grows with the round (5, 18, 31, 44 and 57 ms), so the kills land at
    // different points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 13 * round));
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    EXPECT_EQ(Wait(writer), 1000 + SIGKILL);

    THVRegistry store(&env_);
    store.DCP_RC6 = &cipher_;
    THVRProxySettings& p = store.ProxySettings();
    ASSERT_NO_THROW(p.Load()) << "round " << round;
    // Whatever save was the last whole one, its values belong together.
    if (!p.HTTPProxyServer.empty()) {
      // Server and port come from the same save index, so a mismatch would mean a half-written
      // save was loaded.
      EXPECT_EQ(p.HTTPProxyServer, "proxy-" + std::to_string(p.HTTPProxyPort)) << "round " << round;
    }
    // The other group must load too, whichever writer was killed.
    ASSERT_NO_THROW(store.WelderFotoSettings().Load()) << "round " << round;
  }
  // The killed writers' last whole saves are there; their temporary files never count as the hive,
  // and the next save clears them away.
  TRegistry reg(&env_);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(reg.OpenKey("Software\\Halbek\\VarnexQK\\Internet", false));
  // The leading backslash makes this path absolute; otherwise it would be taken relative to the
  // Internet key opened just before.
  EXPECT_TRUE(reg.OpenKey("\\Software\\Halbek\\VarnexQK\\Foto", false));
  // Forces a save after the kills, which is what clears any leftover temporary files.
  reg.WriteString("After", "kill");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"HKEY_LOCAL_MACHINE.hive", "HKEY_LOCAL_MACHINE.hive.lock"}));
}

}  // namespace
