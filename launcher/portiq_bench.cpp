// Benchmarks of portiq as a real process on the offscreen platform:
//   start_to_dialog: from the start of the process until its login dialog is shown, against a
//     minimal Qt program (this program with --empty-dialog) that shows an empty dialog;
//   login_300_unchanged: from Enter in the filled dialog until the main application starts, with
//     300 stored files all up to date on the workstation, against the client-file store's steady
//     state (CheckAndUpdateFilesFromDB on an open connection) for the same files.
// Uses the private server of VARNEX_FB_* when set, otherwise starts one of its own.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clientfiles/file_update_fb.h"
#include "launcher/portiq_fixture.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int EmptyDialog(int argc, char** argv, const char* signalFile) {
  QApplication app(argc, argv);
  QDialog dialog;
  dialog.show();
  QTimer::singleShot(0, [&] {
    std::ofstream(signalFile, std::ios::app);
    app.quit();
  });
  return QApplication::exec();
}

// Milliseconds from `start` until the file exists (polled every 0.2 ms), or -1 after 60 s.
double MsUntilExists(Clock::time_point start, const std::string& file) {
  while (!fs::exists(file)) {
    if (Clock::now() - start > std::chrono::seconds(60)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Line(const char* name, double ours, const char* peer, double theirs, const char* unit) {
  std::printf("bench %s: ours %.2f %s, %s %.2f %s, ratio %.3f\n", name, ours, unit, peer, theirs, unit, ours / theirs);
}

double TimeEmptyDialog(const std::string& signal) {
  fs::remove(signal);
  std::string self = "/proc/self/exe", mode = "--empty-dialog";
  std::vector<char*> argv = {self.data(), mode.data(), const_cast<char*>(signal.c_str()), nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  double ms = MsUntilExists(start, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

struct OwnServer {
  std::string root;
  ~OwnServer() {
    if (!root.empty()) std::system(("bash " VARNEX_FBSERVER_SCRIPT " stop '" + root + "' >/dev/null 2>&1").c_str());
  }
};

std::optional<FirebirdServerSettings> StartServer(OwnServer& own, const TempDir& dir) {
  if (auto settings = ServerSettingsFromEnvironment()) return settings;
  own.root = dir.file("fbserver");
  if (std::system(("bash " VARNEX_FBSERVER_SCRIPT " start '" + own.root + "' >/dev/null").c_str()) != 0) {
    own.root.clear();
    return std::nullopt;
  }
  std::ifstream env(own.root + "/env.sh");
  FirebirdServerSettings settings;
  for (std::string line; std::getline(env, line);) {
    auto value = [&](const char* name) {
      std::string prefix = std::string("export ") + name + "=";
      if (line.rfind(prefix, 0) != 0) return std::optional<std::string>();
      std::string v = line.substr(prefix.size());
      if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
      return std::optional<std::string>(v);
    };
    if (auto v = value("VARNEX_FB_SERVER")) settings.server = *v;
    if (auto v = value("VARNEX_FB_PORT")) settings.port = *v;
    if (auto v = value("VARNEX_FB_USER")) settings.user = *v;
    if (auto v = value("VARNEX_FB_PASSWORD")) settings.password = *v;
    if (auto v = value("VARNEX_FB_ROOT")) setenv("VARNEX_FB_ROOT", v->c_str(), 1);
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--empty-dialog") return EmptyDialog(argc, argv, argv[2]);
  TempDir dir;
  OwnServer own;
  auto server = StartServer(own, dir);
  if (!server) {
    std::printf("# no Firebird server could be started: portiq benchmarks skipped\n");
    return 0;
  }
  TPortiqWorkstation ws(*server, VARNEX_PORTIQ, VARNEX_STANDIN);
  const int runs = 11;

  std::vector<double> portiq, empty;
  for (int i = 0; i < runs; ++i) {
    std::string shown = dir.file("shown");
    fs::remove(shown);
    auto start = Clock::now();
    pid_t pid = ws.Start("touch " + shown + "\nclose\n", dir.file("start.err"));
    portiq.push_back(MsUntilExists(start, shown));
    TPortiqWorkstation::Wait(pid);
    empty.push_back(TimeEmptyDialog(dir.file("empty")));
  }
  Line("start_to_dialog", Median(portiq), "qt_empty_dialog", Median(empty), "ms");

  // 300 files of 8 KiB each, stored once and brought to the workstation by a first login.
  std::string user = ws.CreateUser("PQBENCH", "Heslo1");
  ws.Exec("grant RO to " + user);
  for (int i = 0; i < 300; ++i) {
    std::string content(8192, '\0');
    for (size_t j = 0; j < content.size(); ++j) content[j] = static_cast<char>((i * 131 + j * 7 + (j >> 5)) & 0xFF);
    ws.StoreFile("<app>\\bin\\files\\f" + std::to_string(i) + ".dat", content, {TFileUpdateFlag::fufFlexCompress});
  }
  const std::string login = "click cxmeUserName\ntype " + user + "\nkey Tab\ntype Heslo1\n";
  ws.RunWith(login + "key Enter\n");
  if (!ws.StartedWithin(5000) || !fs::exists(ws.ProgramDir() + "/files/f299.dat")) {
    std::printf("# the first login failed: login benchmark skipped\n");
    return 1;
  }
  std::vector<double> logins, steady;
  for (int i = 0; i < 5; ++i) {
    ws.ForgetStart();
    std::string enter = dir.file("enter");
    fs::remove(enter);
    pid_t pid = ws.Start(login + "touch " + enter + "\nkey Enter\n", dir.file("login.err"));
    while (!fs::exists(enter)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto pressed = Clock::now();
    logins.push_back(MsUntilExists(pressed, ws.ProgramDir() + "/varnex.exe.args"));
    TPortiqWorkstation::Wait(pid);

    THVIBDACFileUpdate store;
    store.Name = "HVIBDACFileUpdate1";
    UseRegisterFileTable(store);
    store.AppDir = ws.Dir().file("P");
    store.SetDatabase(&ws.Admin());
    auto start = Clock::now();
    store.CheckAndUpdateFilesFromDB("", false);
    steady.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    store.SetDatabase(nullptr);
  }
  Line("login_300_unchanged", Median(logins), "clientfiles_steady_state", Median(steady), "ms");
  return 0;
}
