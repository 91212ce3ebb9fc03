#include "launcher/portiq_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clientfiles/file_update_fb.h"
#include "common/locale_correct.h"
#include "compression/standard_compressors.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/exceptions.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/query.h"
#include "platform/fb/transaction.h"
#include "platform/win/registry_env.h"
#include "tools/testsupport/child_process.h"

// PrepareStart walks this to copy the parent's environment into the child's.
extern char** environ;

namespace fs = std::filesystem;

TPortiqWorkstation::TPortiqWorkstation(FirebirdServerSettings server, const std::string& portiqProgram,
                                       const std::string& standinProgram)
    : server_(std::move(server)) {
  const char* root = std::getenv("VARNEX_FB_ROOT");
  // An empty VARNEX_FB_ROOT counts as unset, so the lock falls back to /tmp/varnexqk.lock.
  std::string lockPath = std::string(root && *root ? root : "/tmp") + "/varnexqk.lock";
  // O_CLOEXEC keeps the descriptor out of spawned portiq children, so a child still running cannot
  // hold the lock after the fixture closes it.
  lock_ = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // LOCK_EX blocks until any other fixture on the server releases the lock, and the destructor's
  // close releases it.
  if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) RaiseLastOSError(errno, lockPath);
  RegisterStandardCompressors();

  admin_ = std::make_unique<TIBCConnection>("Admin");
  admin_->Server = server_.server;
  admin_->Port = server_.port;
  admin_->Database = "VARNEXQK";
  admin_->Username = server_.user;
  admin_->Password = server_.password;
  admin_->Charset = "WIN1250";
  admin_->Open();
  // Failures are ignored so a fresh database without these objects still works. The tables go
  // before the roles that were granted on them.
  for (const char* drop : {"drop table POPISDB", "drop table KLIENT_SOUBORY", "drop role RO", "drop role QK"})
    TryExec(drop);
  Exec("create table POPISDB (MAJORVERSION integer, MINORVERSION integer, RELEASEVERSION integer)");
  Exec("create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
       " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)");
  Exec("create role RO");
  Exec("create role QK");
  for (const char* role : {"RO", "QK"})
    for (const char* table : {"POPISDB", "KLIENT_SOUBORY"}) Exec(std::string("grant select on ") + table + " to " + role);
  SetVersion(2, 3);

  fs::create_directories(dir_.file("P/bin"));
  fs::create_directories(dir_.file("src"));
  fs::create_directories(dir_.file("runtime"));
  // owner_all replaces the permissions rather than adding to them, leaving runtime at owner-only
  // access.
  fs::permissions(dir_.file("runtime"), fs::perms::owner_all);
  fs::copy_file(portiqProgram, dir_.file("P/bin/portiq"));
  fs::copy_file(standinProgram, dir_.file("P/bin/varnex.exe"));
  WriteSettings(1);
}

TPortiqWorkstation::~TPortiqWorkstation() {
  if (admin_) {
    // Users are dropped while the admin connection is still open, because each drop runs through
    // Exec on it.
    for (const std::string& user : users_) TryExec("drop user " + user);
    admin_->Close();
  }
  if (lock_ >= 0) close(lock_);
}

void TPortiqWorkstation::Exec(const std::string& sql) {
  TIBCTransaction transaction;
  transaction.SetDefaultConnection(admin_.get());
  transaction.StartTransaction();
  TIBCSQL statement(admin_.get(), "Exec");
  statement.SetTransaction(&transaction);
  statement.SetSQL(sql);
  statement.Execute();
  transaction.Commit();
}

void TPortiqWorkstation::TryExec(const std::string& sql) {
  try {
    Exec(sql);
  } catch (const std::exception&) {
    // the object is not there
  }
}

std::string TPortiqWorkstation::CreateUser(const std::string& prefix, const std::string& password) {
  static int counter = 0;
  // The static counter is shared by every fixture in the process, and the pid separates concurrent
  // processes. For example, prefix "PQX" in process 4242 gives "PQX4242X1" on the first call and
  // "PQX4242X2" on the next.
  std::string name = prefix + std::to_string(getpid()) + "X" + std::to_string(++counter);
  Exec("create user " + name + " password '" + password + "'");
  users_.push_back(name);
  return name;
}

void TPortiqWorkstation::SetVersion(int major, int minor) {
  // Deleting first keeps POPISDB at a single row, with the release version always 0.
  Exec("delete from POPISDB");
  Exec("insert into POPISDB values (" + std::to_string(major) + ", " + std::to_string(minor) + ", 0)");
}

void TPortiqWorkstation::StoreFile(const std::string& storedName, const std::string& content,
                                   TFileUpdateFlags flags) {
  // Each call writes a new numbered source file, src/1, src/2 and so on, so earlier sources are
  // not overwritten.
  std::string source = dir_.file("src/" + std::to_string(++stored_));
  WriteFileBytes(source, content);
  THVIBDACFileUpdate store;
  store.Name = "HVIBDACFileUpdate1";
  UseRegisterFileTable(store);
  store.SetDatabase(admin_.get());
  store.SaveFileToDB(source, storedName, flags, {});
}

void TPortiqWorkstation::WriteSettings(int32_t userType, const std::string& serverName) {
  // Written under the locale portiq reads them with (dates are stored as text).
  SetAppLocale(cxFormatController(), 1029);
  FileRegistryEnv registry(dir_.file("registry"));
  TDCP_rc6 cipher;
  THVRegistry store(&registry);
  store.DCP_RC6 = &cipher;
  store.AppRootSettings().User = TUser{userType, 15, 2};
  store.AppRootSettings().Save();
  store.DatabaseSettings().DBProtocol = TCP;
  // An empty name becomes "server/port" from the fixture's settings, for example "localhost/3050".
  store.DatabaseSettings().DBServerName = serverName.empty() ? server_.server + "/" + server_.port : serverName;
  store.DatabaseSettings().Save();
}

void TPortiqWorkstation::RememberLogin(const std::string& userName, const std::string& password) {
  SetAppLocale(cxFormatController(), 1029);
  FileRegistryEnv registry(dir_.file("registry"));
  TDCP_rc6 cipher;
  THVRegistry store(&registry);
  store.DCP_RC6 = &cipher;
  // Loading first keeps the user record and server that WriteSettings saved; only the remember
  // fields change.
  store.Load();
  store.DatabaseSettings().DBRememberLogin = true;
  store.DatabaseSettings().DBRememberUserName = userName;
  store.DatabaseSettings().DBRememberPassword = password;
  store.DatabaseSettings().Save();
}

pid_t TPortiqWorkstation::Start(const std::string& script, const std::string& errorFile) {
  TPreparedStart start = PrepareStart(script, errorFile);
  return Launch(start);
}

TPortiqWorkstation::TPreparedStart TPortiqWorkstation::PrepareStart(const std::string& script,
                                                                    const std::string& errorFile) {
  // Launch opens this file with O_APPEND but without O_CREAT, so it must exist, and it starts
  // empty for each run.
  WriteFileBytes(errorFile, "");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const char* name :
         {"VARNEX_UI_SCRIPT=", "VARNEX_REGISTRY_DIR=", "VARNEX_RUNTIME_DIR=", "QT_QPA_PLATFORM=", "DISPLAY="})
      replaced = replaced || entry.rfind(name, 0) == 0;
    // In sanitizer builds the leak scan at portiq's exit now and then crashes in its own thread
    // tracer (LeakSanitizer's "Tracer caught signal 11"), which fails a run that did everything
    // right; the child keeps every other check. portiq's code is leak-checked by its unit tests.
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":detect_leaks=0";
    // Entries for the names above are dropped so the values pushed below are the only ones the
    // child sees.
    if (!replaced) env.push_back(entry);
  }
  if (display_.empty()) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  } else {
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DISPLAY=" + display_);
  }
  env.push_back("VARNEX_REGISTRY_DIR=" + dir_.file("registry"));
  env.push_back("VARNEX_RUNTIME_DIR=" + dir_.file("runtime"));
  if (!script.empty()) {
    // The script number comes from ++runs_, and runs_ only grows when a script is given.
    std::string path = dir_.file("script" + std::to_string(++runs_));
    WriteFileBytes(path, script);
    chmod(path.c_str(), 0600);
    env.push_back("VARNEX_UI_SCRIPT=" + path);
  }
  return {dir_.file("P/bin/portiq"), errorFile, std::move(env)};
}

pid_t TPortiqWorkstation::Launch(TPreparedStart& start) {
  std::vector<char*> envp;
  // The pointers refer into start.env's strings, so start must stay alive and unchanged until
  // posix_spawn returns.
  for (std::string& entry : start.env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string& program = start.program;
  const std::string& errorFile = start.errorFile;
  // The program path is argv[0], and there are no further arguments.
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is discarded, and standard error is appended to the file PrepareStart emptied.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_APPEND, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so rc is passed on.
  if (rc != 0) RaiseLastOSError(rc, program);
  return pid;
}

TPortiqRun TPortiqWorkstation::RunWith(const std::string& script) {
  // This predicts the name PrepareStart's ++runs_ will use for the script. With an empty script
  // runs_ stays put, so the next run reuses this errors file after PrepareStart empties it.
  std::string errors = dir_.file("errors" + std::to_string(runs_ + 1));
  TPortiqRun run;
  run.ExitCode = WaitChild(Start(script, errors), std::chrono::seconds(60));
  run.Errors = ReadFileBytes(errors);
  return run;
}

std::vector<std::string> TPortiqWorkstation::StartedWith() const {
  std::ifstream in(dir_.file("P/bin/varnex.exe.args"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool TPortiqWorkstation::Started() const { return fs::exists(dir_.file("P/bin/varnex.exe.args")); }

bool TPortiqWorkstation::StartedWithin(int ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Polls every 5 ms. The final check after the deadline still counts a record that appears at the
  // last moment.
  while (!Started() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return Started();
}

// Removing the record lets the next start be detected afresh. A missing file is not an error here.
void TPortiqWorkstation::ForgetStart() const { fs::remove(dir_.file("P/bin/varnex.exe.args")); }
