// Benchmarks of portiq as a real process on the offscreen platform, in paired rounds
// (tools/testsupport/paired_rounds.h); every figure is wall time in milliseconds.
//   start_to_dialog: from the start of the process until its login dialog is shown, against
//     qt_empty_dialog, a program that links only Qt Widgets and shows an empty dialog.
//   login_300_files_183MB (VARNEX_BENCH_LOGIN_MB, default 183): the whole login, from the start of portiq until the stand-in main
//     application has recorded its arguments, with 300 stored files (183 MB) all up to date on
//     the workstation, against `rsync -a --checksum` of the same tree onto the workstation's
//     plus a raw attach and detach of the same user.
//   login_300_files_183MB_raw_steps: the same login against the sum of its steps done raw in a
//     process of their own (ISC calls on a dlopen'ed client, SHA-512 of the files on every core,
//     posix_spawn of the stand-in). Then one line a step: where the time goes, the step done by
//     our own components (the registry store and the launcher's database binding, in a process
//     of their own) against the raw one.
// Uses the private server of VARNEX_FB_* when set, otherwise starts one of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <ibase.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "clientfiles/file_update_base.h"
#include "clientfiles/file_update_fb.h"
#include "common/locale_correct.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "launcher/fb_login_database.h"
#include "launcher/portiq_fixture.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/client_library.h"
#include "platform/win/processes.h"
#include "platform/win/registry_env.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/paired_rounds.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kSteps[] = {"registry", "attach", "queries", "remember", "hashing", "detach", "unload", "start_main"};

// Milliseconds from `start` until the file exists (polled every 0.2 ms), or -1 after 60 s.
double MsUntilExists(Clock::time_point start, const std::string& file) {
  while (!fs::exists(file)) {
    if (Clock::now() - start > std::chrono::seconds(60)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts a program; `started` (when given) is the moment right before the spawn, after the
// arguments and environment have been built.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
            Clock::time_point* started = nullptr) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (started) *started = Clock::now();
  if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
    std::exit(1);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds a program takes from its start to its end.
double ProcessMs(const std::vector<std::string>& args) {
  Clock::time_point start;
  if (WaitFor(Spawn(args, {}, &start)) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double EmptyDialogMs(const std::string& signal) {
  fs::remove(signal);
  Clock::time_point start;
  pid_t pid = Spawn({VARNEX_QT_EMPTY_DIALOG, signal}, {"QT_QPA_PLATFORM=offscreen"}, &start);
  double ms = MsUntilExists(start, signal);
  WaitFor(pid);
  return ms;
}

// The login's parameters for the step processes, passed in the environment.
struct LoginTarget {
  std::string server, port, user, password, programDir;
  std::vector<std::string> Env() const {
    return {"BENCH_SERVER=" + server, "BENCH_PORT=" + port, "BENCH_USER=" + user, "BENCH_PASSWORD=" + password,
            "BENCH_PROGRAM_DIR=" + programDir};
  }
  static LoginTarget FromEnv() {
    auto get = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : ""); };
    return {get("BENCH_SERVER"), get("BENCH_PORT"), get("BENCH_USER"), get("BENCH_PASSWORD"), get("BENCH_PROGRAM_DIR")};
  }
};

// ---- raw steps (a process of their own: --raw-steps) ----------------------------------------

struct RawClient {
  void* handle = nullptr;
  decltype(&::isc_attach_database) attach = nullptr;
  decltype(&::isc_detach_database) detach = nullptr;
  decltype(&::isc_start_transaction) start = nullptr;
  decltype(&::isc_commit_transaction) commit = nullptr;
  decltype(&::isc_dsql_exec_immed2) immediate = nullptr;
  decltype(&::isc_dsql_allocate_statement) allocate = nullptr;
  decltype(&::isc_dsql_prepare) prepare = nullptr;
  decltype(&::isc_dsql_execute) execute = nullptr;
  decltype(&::isc_dsql_fetch) fetch = nullptr;
  decltype(&::isc_dsql_free_statement) free = nullptr;
  decltype(&::fb_shutdown) shutdown = nullptr;
  void Load() {
    handle = dlopen(DefaultClientLibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::exit(3);
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (!fn) std::exit(3);
    };
    bind(attach, "isc_attach_database");
    bind(detach, "isc_detach_database");
    bind(start, "isc_start_transaction");
    bind(commit, "isc_commit_transaction");
    bind(immediate, "isc_dsql_exec_immed2");
    bind(allocate, "isc_dsql_allocate_statement");
    bind(prepare, "isc_dsql_prepare");
    bind(execute, "isc_dsql_execute");
    bind(fetch, "isc_dsql_fetch");
    bind(free, "isc_dsql_free_statement");
    bind(shutdown, "fb_shutdown");
  }
};

void Check(const ISC_STATUS* status, const char* what) {
  if (status[0] == 1 && status[1] != 0) {
    std::fprintf(stderr, "raw %s failed: %ld\n", what, static_cast<long>(status[1]));
    std::exit(4);
  }
}

std::string Dpb(const LoginTarget& t, const std::string& role) {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&](char item, const std::string& value) {
    dpb += item;
    dpb += static_cast<char>(value.size());
    dpb += value;
  };
  add(isc_dpb_user_name, t.user);
  add(isc_dpb_password, t.password);
  add(isc_dpb_sql_role_name, role);
  add(isc_dpb_lc_ctype, "WIN1250");
  return dpb;
}

// Every row of a select, fetched into a described buffer.
void RawSelect(RawClient& fb, isc_db_handle* db, isc_tr_handle* tr, const char* sql) {
  ISC_STATUS_ARRAY status{};
  isc_stmt_handle stmt = 0;
  fb.allocate(status, db, &stmt);
  Check(status, "allocate");
  std::vector<char> daMemory(XSQLDA_LENGTH(8));
  auto* da = reinterpret_cast<XSQLDA*>(daMemory.data());
  da->version = SQLDA_VERSION1;
  da->sqln = 8;
  fb.prepare(status, tr, &stmt, 0, sql, 3, da);
  Check(status, "prepare");
  std::vector<std::vector<char>> buffers(static_cast<size_t>(da->sqld));
  std::vector<short> nulls(static_cast<size_t>(da->sqld));
  for (int i = 0; i < da->sqld; ++i) {
    buffers[static_cast<size_t>(i)].resize(static_cast<size_t>(da->sqlvar[i].sqllen) + 2);
    da->sqlvar[i].sqldata = buffers[static_cast<size_t>(i)].data();
    da->sqlvar[i].sqlind = &nulls[static_cast<size_t>(i)];
  }
  fb.execute(status, tr, &stmt, 3, nullptr);
  Check(status, "execute");
  while (fb.fetch(status, &stmt, 3, da) == 0) {
  }
  fb.free(status, &stmt, DSQL_drop);
}

void RawHashFiles(const std::vector<std::string>& files) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      std::vector<char> buffer(1 << 20);
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      for (size_t i; (i = next++) < files.size();) {
        FILE* f = std::fopen(files[i].c_str(), "rb");
        if (!f) std::exit(5);
        EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) EVP_DigestUpdate(ctx, buffer.data(), n);
        unsigned char digest[64];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        std::fclose(f);
      }
      EVP_MD_CTX_free(ctx);
    });
  }
  for (auto& w : workers) w.join();
}

std::vector<std::string> WorkstationFiles(const std::string& programDir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(programDir + "/files")) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

void PrintStep(const char* step, double ms) { std::printf("%s %.3f\n", step, ms); }

// Starts the main application and waits until it has recorded its arguments.
double StartMainMs(const std::string& programDir, const std::function<void()>& start) {
  std::string record = programDir + "/varnex.exe.args";
  fs::remove(record);
  auto begin = Clock::now();
  start();
  return MsUntilExists(begin, record);
}

// The bytes written to a temporary file beside `path`, flushed and renamed over it, and the
// folder flushed: what a durable replacement of a file costs.
void RawReplaceFile(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".bench";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0) std::exit(6);
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) std::exit(6);
  int folder = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

int RawSteps() {
  LoginTarget t = LoginTarget::FromEnv();
  std::string database = t.server + "/" + t.port + ":VARNEXQK";
  // The settings store keeps its values in the local-machine hive and saves the login there.
  const std::string settingsHive = std::string(std::getenv("VARNEX_REGISTRY_DIR")) + "/HKEY_LOCAL_MACHINE.hive";
  std::string settingsBytes;
  PrintStep("registry", WallMs([&] {
              for (const char* hive : {"HKEY_LOCAL_MACHINE.hive", "HKEY_CURRENT_USER.hive"}) {
                std::ifstream in(std::string(std::getenv("VARNEX_REGISTRY_DIR")) + "/" + hive, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (std::string(hive) == "HKEY_LOCAL_MACHINE.hive") settingsBytes = std::move(bytes);
              }
            }));
  RawClient fb;
  isc_db_handle db = 0;
  ISC_STATUS_ARRAY status{};
  PrintStep("attach", WallMs([&] {
              fb.Load();
              std::string dpb = Dpb(t, "RO");
              fb.attach(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
              Check(status, "attach");
            }));
  isc_tr_handle tr = 0;
  PrintStep("queries", WallMs([&] {
              fb.start(status, &tr, 1, &db, 0, nullptr);
              Check(status, "start");
              RawSelect(fb, &db, &tr, "select current_role from rdb$database");
              RawSelect(fb, &db, &tr, "select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB");
            }));
  PrintStep("remember", WallMs([&] { RawReplaceFile(settingsHive, settingsBytes); }));
  PrintStep("hashing", WallMs([&] {
              RawSelect(fb, &db, &tr, "select JMENO_SOUBORU, HASH, PRIZNAK from KLIENT_SOUBORY");
              RawHashFiles(WorkstationFiles(t.programDir));
            }));
  PrintStep("detach", WallMs([&] {
              fb.commit(status, &tr);
              fb.detach(status, &db);
              Check(status, "detach");
            }));
  PrintStep("unload", WallMs([&] {
              fb.shutdown(10000, 0);
              dlclose(fb.handle);
            }));
  PrintStep("start_main", StartMainMs(t.programDir, [&] { WaitFor(Spawn({t.programDir + "/varnex.exe", "login=true"})); }));
  return 0;
}

// ---- the same steps by our components (a process of their own: --our-steps) -----------------

int OurSteps() {
  LoginTarget t = LoginTarget::FromEnv();
  SetAppLocale(cxFormatController(), 1029);  // the settings store's dates are Czech text, as portiq reads them
  TDCP_rc6 cipher;
  THVRegistry registry;
  registry.DCP_RC6 = &cipher;
  PrintStep("registry", WallMs([&] { registry.Load(); }));
  std::unique_ptr<ILoginDatabase> database = CreateFirebirdLoginDatabase();
  database->Connection().ClientLibrary = DefaultClientLibraryName();
  database->SetDBName(registry.DatabaseSettings().GetDatabaseName());
  database->Connection().Username = t.user;
  database->Connection().Password = t.password;
  database->Connection().Charset = "WIN1250";
  database->Connection().Role = "RO";
  THVDBFileUpdateBase& store = database->FileStore();
  store.AppDir = fs::path(t.programDir).parent_path().string();
  PrintStep("attach", WallMs([&] { database->Open(); }));
  PrintStep("queries", WallMs([&] {
              database->GetCurrentRole();
              database->QueryValues("select MAJORVERSION, MINORVERSION, RELEASEVERSION from POPISDB");
            }));
  PrintStep("remember", WallMs([&] { registry.DatabaseSettings().Save(); }));
  PrintStep("hashing", WallMs([&] { store.CheckAndUpdateFilesFromDB(t.programDir, false); }));
  PrintStep("detach", WallMs([&] {
              if (database->InTransaction()) database->Commit();
              database->Close();
            }));
  PrintStep("unload", WallMs([&] { database->UnloadClientLibrary(); }));
  PrintStep("start_main", StartMainMs(t.programDir, [&] {
              ShellExecute(0, "open", t.programDir + "/varnex.exe", "\"login=true\"", "", SW_SHOWNORMAL);
            }));
  return 0;
}

// Runs a step process and reads its "step ms" lines.
std::map<std::string, double> StepsOf(const char* mode, const LoginTarget& target, const std::vector<std::string>& env) {
  std::string out = fs::temp_directory_path() / ("portiq-bench-steps-" + std::to_string(getpid()));
  std::vector<std::string> all = target.Env();
  all.insert(all.end(), env.begin(), env.end());
  std::string self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$1\" > \"$2\"", self, mode, out};
  if (WaitFor(Spawn(args, all)) != 0) {
    std::fprintf(stderr, "%s failed\n", mode);
    std::exit(1);
  }
  std::map<std::string, double> steps;
  std::ifstream in(out);
  std::string name;
  double ms;
  while (in >> name >> ms) steps[name] = ms;
  fs::remove(out);
  return steps;
}

double Sum(const std::map<std::string, double>& steps) {
  double total = 0;
  for (const auto& [name, ms] : steps) total += ms;
  return total;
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

// 300 files of 183 MB together; the content compresses about as program files do.
std::string FileContent(int index, size_t size) {
  std::string content(size, '\0');
  uint32_t state = 2463534242u + static_cast<uint32_t>(index);
  for (size_t j = 0; j < size; ++j) {
    if (j % 4 == 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
    }
    content[j] = static_cast<char>((j & 0x40) ? (state >> ((j % 4) * 8)) : (j * 7 + index));
  }
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--raw-steps") return RawSteps();
  if (argc == 2 && std::string(argv[1]) == "--our-steps") return OurSteps();
  TempDir dir;
  OwnServer own;
  auto server = StartServer(own, dir);
  if (!server) {
    std::printf("# no Firebird server could be started: portiq benchmarks skipped\n");
    return 0;
  }
  TPortiqWorkstation ws(*server, VARNEX_PORTIQ, VARNEX_STANDIN);
  const int pairs = BenchPairs();

  auto start = RunPairs(
      pairs,
      [&] {
        std::string shown = dir.file("shown");
        fs::remove(shown);
        auto prepared = ws.PrepareStart("touch " + shown + "\nclose\n", dir.file("start.err"));
        auto begin = Clock::now();
        pid_t pid = TPortiqWorkstation::Launch(prepared);
        double ms = MsUntilExists(begin, shown);
        WaitChild(pid, std::chrono::seconds(60));
        return ms;
      },
      [&] { return EmptyDialogMs(dir.file("empty")); });
  PrintPairedLine("start_to_dialog", start, "qt_empty_dialog", "ms");

  std::string user = ws.CreateUser("PQBENCH", "Heslo1");
  ws.Exec("grant RO to " + user);
  const int files = 300;
  const char* megabytes = std::getenv("VARNEX_BENCH_LOGIN_MB");
  const size_t totalMB = megabytes && std::atoi(megabytes) > 0 ? static_cast<size_t>(std::atoi(megabytes)) : 183;
  const size_t fileSize = totalMB * 1000 * 1000 / files;
  fs::create_directories(dir.file("tree/files"));
  for (int i = 0; i < files; ++i) {
    std::string content = FileContent(i, fileSize);
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f').append(".dat");
    ws.StoreFile("<app>\\bin\\files\\" + name, content, {TFileUpdateFlag::fufFlexCompress});
    WriteFileBytes(dir.file("tree/files/" + name), content);
  }
  const std::string login = "click cxmeUserName\ntype " + user + "\nkey Tab\ntype Heslo1\nkey Enter\n";
  ws.RunWith(login);
  if (!ws.StartedWithin(5000) || !fs::exists(ws.ProgramDir() + "/files/f299.dat")) {
    std::printf("# the first login failed: login benchmarks skipped\n");
    return 1;
  }

  LoginTarget target{server->server, server->port, user, "Heslo1", ws.ProgramDir()};
  const std::vector<std::string> stepEnv = {"VARNEX_REGISTRY_DIR=" + ws.Dir().file("registry"),
                                            "VARNEX_RUNTIME_DIR=" + ws.Dir().file("runtime")};
  std::vector<double> portiq, rsyncAttach, rawSums;
  std::map<std::string, std::vector<double>> ourSteps, rawSteps;
  for (int i = 0; i < pairs; ++i) {
    ws.ForgetStart();
    auto prepared = ws.PrepareStart(login, dir.file("login.err"));
    auto begin = Clock::now();
    pid_t pid = TPortiqWorkstation::Launch(prepared);
    portiq.push_back(MsUntilExists(begin, ws.ProgramDir() + "/varnex.exe.args"));
    WaitChild(pid, std::chrono::seconds(60));

    double rsync = ProcessMs({"/usr/bin/rsync", "-a", "--checksum", dir.file("tree") + "/files/", ws.ProgramDir() + "/files/"});
    std::map<std::string, double> raw = StepsOf("--raw-steps", target, stepEnv);
    rsyncAttach.push_back(rsync + raw["attach"] + raw["detach"]);
    rawSums.push_back(Sum(raw));
    for (const auto& [name, ms] : raw) rawSteps[name].push_back(ms);
    for (const auto& [name, ms] : StepsOf("--our-steps", target, stepEnv)) ourSteps[name].push_back(ms);
    rawSteps["start"].push_back(EmptyDialogMs(dir.file("empty")));
  }
  PrintPairedLine("login_300_files_183MB", PairFigures(portiq, rsyncAttach), "rsync_checksum_plus_attach", "ms");
  PrintPairedLine("login_300_files_183MB_raw_steps", PairFigures(portiq, rawSums), "raw_steps", "ms");
  std::printf("# where the login goes (medians, ms): step, our components, raw\n");
  std::printf("#   start (to the dialog): %.2f, %.2f\n", start.ours, Median(rawSteps["start"]));
  double stepsOfOurs = start.ours;
  for (const char* step : kSteps) {
    std::printf("#   %s: %.2f, %.2f\n", step, Median(ourSteps[step]), Median(rawSteps[step]));
    stepsOfOurs += Median(ourSteps[step]);
  }
  // What the steps do not hold: the dialog's own work during the login (busy state, the
  // progress line for every file, the message loop) and the files held back until after the
  // disconnection.
  std::printf("#   portiq beyond these steps: %.2f\n", Median(portiq) - stepsOfOurs);
  return 0;
}
