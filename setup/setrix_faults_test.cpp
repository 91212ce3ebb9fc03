// libsetrix.so in a real installer process (tools/installerhost) against a private Firebird server
// of this test: the installer killed with SIGKILL, or the server killed by its pid, in the middle of
// a directory save, a blob save, a restore and an XML version script. Afterwards the database holds
// only whole work (every stored file matches its digest, POPISDB names the last applied item and
// exactly the applied items' work is there), no temporary file is left, and the next run completes.
// Also the installer's own life: the library unloaded and loaded again in one process, and a
// process that ends without the closing call.
//
// VARNEX_FAULT_ROUNDS (default 2) sets how many random kill points each case tries;
// VARNEX_FAULT_SEED fixes the random points (the seed in use is printed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/locale_correct.h"
#include "compression/compressor.h"
#include "compression/standard_compressors.h"
#include "database/settings/hv_registry.h"
#include "database/settings/hv_settings_groups.h"
#include "platform/base/streams.h"
#include "platform/crypto/rc6_cipher.h"
#include "platform/fb/connection.h"
#include "tools/testsupport/child_process.h"
#include "tools/testsupport/private_server.h"
#include "tools/testsupport/reference_sha512.h"
#include "tools/testsupport/small_disk.h"
#include "tools/testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char* const kClientLibrary = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

int Rounds() {
  const char* setting = std::getenv("VARNEX_FAULT_ROUNDS");
  return setting && std::atoi(setting) > 0 ? std::atoi(setting) : 2;
}

std::mt19937& Random() {
  static std::mt19937 random = [] {
    const char* setting = std::getenv("VARNEX_FAULT_SEED");
    const unsigned seed = setting ? static_cast<unsigned>(std::strtoul(setting, nullptr, 10)) : std::random_device{}();
    std::printf("VARNEX_FAULT_SEED=%u\n", seed);
    return std::mt19937(seed);
  }();
  return random;
}

std::chrono::milliseconds RandomPoint(std::chrono::milliseconds within) {
  std::uniform_int_distribution<long> pick(0, std::max<long>(1, within.count()));
  return std::chrono::milliseconds(pick(Random()));
}

// Whether any process of the group still runs (zombies count as ended).
bool GroupRuns(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, parent, pgrp;
    fields >> state >> parent >> pgrp;
    if (state != "Z" && pgrp == std::to_string(group)) return true;
  }
  return false;
}

void AwaitGroupEnd(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (GroupRuns(group)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "processes of group " << group << " still run";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); it != fs::recursive_directory_iterator(); ++it)
    files.push_back(it->path().string());
  return files;
}

std::string Digest(const std::string& bytes) {
  const auto digest = ReferenceSha512(bytes);
  return std::string(digest.begin(), digest.end());
}

TPrivateFirebirdServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      server = new TPrivateFirebirdServer();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no private Firebird server: %s\n", e.what());
    }
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

struct THostRun {
  int exitCode = -1;  // -1: killed
  std::string output;
};

// One installer process per run; the alias VARNEXQK of the test's server is recreated for every test.
class SetrixFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server) GTEST_SKIP() << "the private Firebird server could not be started";
    if (!server->Running()) server->Restart();
    for (const char* sub : {"app", "tmp", "run", "src"}) fs::create_directories(dir_.file(sub));
    fs::permissions(dir_.file("run"), fs::perms::owner_all);
    // The registry folder is read once per process, so every test of the process and the
    // installers it starts share one.
    static TempDir registry;
    setenv("VARNEX_REGISTRY_DIR", registry.path().c_str(), 1);
    // The settings store keeps dates as text of the process's formats: write them as the
    // setup library, which runs in the Czech locale, reads them.
    SetAppLocale(cxFormatController(), LANG_CZECH_LCID);
    WriteSettings();
    RecreateDatabase();
  }

  void WriteSettings(const std::string& appDir = "") {
    TDCP_rc6 cipher;
    THVRegistry store;
    store.DCP_RC6 = &cipher;
    store.AppRootSettings().AppDir = appDir.empty() ? dir_.file("app") : appDir;
    store.AppRootSettings().Save();
    store.DatabaseSettings().DBProtocol = TCP;
    store.DatabaseSettings().DBServerName = server->ServerName();
    store.DatabaseSettings().Save();
  }

  std::unique_ptr<TIBCConnection> Connection(const std::string& database = "VARNEXQK") const {
    auto c = std::make_unique<TIBCConnection>("FaultsConnection");
    c->Server = server->Settings().server;
    c->Port = server->Settings().port;
    c->Database = database;
    c->Username = server->Settings().user;
    c->Password = server->Settings().password;
    c->Charset = "WIN1250";
    return c;
  }

  void RecreateDatabase() {
    {
      auto c = Connection();
      c->Open();
      c->DropDatabase();
    }
    {
      auto c = Connection(server->Root() + "/data/varnexqk.fdb");
      c->CreateDatabase();
      c->Close();
    }
    Exec({"create domain CISLOVERZE as integer default 0",
          "create table POPISDB (MAJORVERSION integer, MINORVERSION integer, RELEASEVERSION CISLOVERZE not null)",
          "insert into POPISDB values (1, 0, 0)",
          "create table UZIVATEL (TYP integer, QK integer, DIVIZE integer)", "insert into UZIVATEL values (1, 7, 9)",
          "create view VW_UZIVATELVARNEX (TYPUZIVATELE, QK, DIVIZE) as select TYP, QK, DIVIZE from UZIVATEL",
          "create table UDALOSTI (DBPRIPOJENI integer, KOD integer, UZIVATEL varchar(31), DATUM timestamp)",
          "create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
          " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)",
          "create table APPLIED (VERSION varchar(20))", "create table BULK (VERSION varchar(20), N integer)"});
  }

  void Exec(const std::vector<std::string>& statements, const std::string& database = "VARNEXQK") const {
    auto c = Connection(database);
    c->Open();
    ExecStatements(*c, statements);
  }

  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::string& database = "VARNEXQK") const {
    auto c = Connection(database);
    c->Open();
    return QueryRows(*c, sql);
  }

  // installerhost with exactly these steps, in this test's folders and with the server's password.
  TChildProgram HostProgram(const std::vector<std::string>& steps, const std::string& output) const {
    TChildProgram program;
    program.args = {VARNEX_INSTALLERHOST, "--library", SETRIX_PATH};
    program.args.insert(program.args.end(), steps.begin(), steps.end());
    program.env = CurrentEnvironment();
    program.env.push_back("SETRIX_PASSWORD=" + server->Settings().password);
    program.env.push_back("TMPDIR=" + dir_.file("tmp"));
    program.env.push_back("VARNEX_RUNTIME_DIR=" + dir_.file("run"));
    program.outputFile = dir_.file(output);
    return program;
  }

  // installerhost with init, connect, the steps and disconnect, in a process group of its own.
  pid_t StartHost(const std::vector<std::string>& steps, const std::string& output = "host.out") {
    std::vector<std::string> args = ConnectSteps(dir_.file("app"));
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back("disconnect");
    TChildProgram program = HostProgram(args, output);
    program.ownProcessGroup = true;
    const pid_t pid = SpawnChild(program);
    const int error = pid < 0 ? errno : 0;
    EXPECT_EQ(error, 0) << std::strerror(error);
    return pid;
  }

  THostRun WaitHost(pid_t pid, const std::string& output = "host.out") {
    int status = 0;
    waitpid(pid, &status, 0);
    THostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadFileBytes(dir_.file(output));
    return run;
  }

  THostRun RunHost(const std::vector<std::string>& steps) { return WaitHost(StartHost(steps)); }

  // installerhost with exactly these steps (no init, connect or disconnect of its own).
  THostRun RunHostSteps(const std::vector<std::string>& steps) {
    const pid_t pid = SpawnChild(HostProgram(steps, "host.out"));
    EXPECT_GT(pid, 0) << std::strerror(errno);
    THostRun run;
    run.exitCode = WaitChild(pid, std::chrono::seconds(300));
    run.output = ReadFileBytes(dir_.file("host.out"));
    return run;
  }

  std::vector<std::string> ConnectSteps(const std::string& appDir) const {
    return {"init", appDir, "connect", kClientLibrary, server->Settings().user};
  }

  // A whole run of the steps, timed: the span within which the kill points are chosen.
  std::chrono::milliseconds TimedRun(const std::vector<std::string>& steps) {
    const auto start = std::chrono::steady_clock::now();
    const THostRun run = RunHost(steps);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  // Starts the steps and kills the installer (or, with wholeGroup, it and its backup tool) after
  // `delay`; returns once every process of the run has ended.
  THostRun KillHostAfter(const std::vector<std::string>& steps, std::chrono::milliseconds delay,
                         bool wholeGroup = false) {
    const pid_t pid = StartHost(steps);
    std::this_thread::sleep_for(delay);
    ::kill(wholeGroup ? -pid : pid, SIGKILL);
    THostRun run = WaitHost(pid);
    AwaitGroupEnd(pid);
    AwaitAttachmentsGone();
    return run;
  }

  // The server finishes what a killed installer sent before it died (a commit may land after the
  // process has gone) and drops its attachment; the checks wait for that.
  void AwaitAttachmentsGone() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Rows("select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
                "MON$ATTACHMENT_ID <> CURRENT_CONNECTION")[0][0] != "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the killed installer's attachment stays";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Starts the steps, kills the server after `delay`, lets the installer end, starts the server again.
  THostRun KillServerAfter(const std::vector<std::string>& steps, std::chrono::milliseconds delay) {
    const pid_t pid = StartHost(steps);
    std::this_thread::sleep_for(delay);
    server->Kill();
    THostRun run = WaitHost(pid);
    AwaitGroupEnd(pid);
    server->Restart();
    return run;
  }

  // Waits until the running installer has printed `marker` (it flushes every step's line) and
  // answers the time from `since`; a minute without it fails the test.
  std::chrono::milliseconds AwaitHostOutput(const std::string& marker, std::chrono::steady_clock::time_point since) {
    const auto deadline = since + std::chrono::seconds(60);
    while (ReadFileBytes(dir_.file("host.out")).find(marker) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the installer never printed \"" << marker << "\"";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  }

  // Nothing of the installer's own is left in its temporary folder.
  void ExpectNoTemporaryFiles(const std::string& when) const {
    EXPECT_EQ(FilesUnder(dir_.file("tmp")), std::vector<std::string>{}) << when;
  }

  TempDir dir_;
};

// --- saving files -----------------------------------------------------------------------------

// A tree of files whose contents carry the round number, so that every version ever saved is known.
class FileTree {
 public:
  FileTree(std::string root, int files) : root_(std::move(root)), files_(files) {}
  void Write(int round) {
    for (int n = 0; n < files_; ++n) {
      const std::string rel = (n % 3 == 0 ? "sub/" : "") + ("f" + std::to_string(n) + ".bin");
      std::string content = "round " + std::to_string(round) + " file " + std::to_string(n) + "\n";
      content.resize(content.size() + 64 * 1024 * (n % 5) + 1000 * n, static_cast<char>('a' + n % 26));
      WriteFileBytes(root_ + "/" + rel, content);
      std::string stored = "<app>\\data\\" + rel;
      std::replace(stored.begin(), stored.end(), '/', '\\');
      versions_[stored].insert(content);
      latest_[stored] = content;
    }
  }
  const std::map<std::string, std::set<std::string>>& Versions() const { return versions_; }
  const std::map<std::string, std::string>& Latest() const { return latest_; }

 private:
  std::string root_;
  int files_;
  std::map<std::string, std::set<std::string>> versions_;
  std::map<std::string, std::string> latest_;
};

const char* const kRowsSql = "select JMENO_SOUBORU, HASH, SOUBOR, PRIZNAK from KLIENT_SOUBORY";

// The rows of kRowsSql with the stored content unpacked where the flags say it is compressed.
std::vector<std::vector<std::string>> Unpacked(std::vector<std::vector<std::string>> rows) {
  static const bool registered = (RegisterStandardCompressors(), true);
  (void)registered;
  for (auto& row : rows) {
    if ((std::atoi(row[3].c_str()) & 16) == 0) continue;
    IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(".fxc", true));
    TMemoryStream packed(row[2]), content;
    compressor->ExtractStream(packed, content, "");
    row[2] = content.Bytes();
  }
  return rows;
}

// Every row: digest of its content, the content one that was saved under its name.
void ExpectWholeRows(const std::vector<std::vector<std::string>>& rows, const FileTree& tree, const std::string& when) {
  for (const auto& row : rows) {
    EXPECT_EQ(row[1], Digest(row[2])) << when << ": digest of " << row[0];
    const auto known = tree.Versions().find(row[0]);
    ASSERT_NE(known, tree.Versions().end()) << when << ": unknown row " << row[0];
    EXPECT_TRUE(known->second.count(row[2])) << when << ": content of " << row[0] << " was never saved ("
                                             << row[2].size() << " bytes: " << row[2].substr(0, 24) << ")";
  }
}

void ExpectLatestSaved(const std::vector<std::vector<std::string>>& rows, const FileTree& tree) {
  std::map<std::string, std::string> stored;
  for (const auto& row : rows) stored[row[0]] = row[2];
  EXPECT_EQ(stored.size(), tree.Latest().size());
  for (const auto& [name, content] : tree.Latest()) EXPECT_TRUE(stored[name] == content) << name;
}

TEST_F(SetrixFaults, KilledDirectorySaveLeavesWholeRowsAndTheNextRunCompletes) {
  FileTree tree(dir_.file("src"), 24);
  tree.Write(0);
  const std::vector<std::string> save{"savedir", dir_.file("src"), "<app>\\data", "0", ""};
  const auto span = TimedRun(save);
  for (int round = 1; round <= Rounds(); ++round) {
    tree.Write(round);
    const auto point = RandomPoint(span);
    const std::string when = "installer killed after " + std::to_string(point.count()) + " ms";
    KillHostAfter(save, point);
    ExpectWholeRows(Unpacked(Rows(kRowsSql)), tree, when);
    ExpectNoTemporaryFiles(when);
    const THostRun next = RunHost(save);
    ASSERT_EQ(next.exitCode, 0) << when << "\n" << next.output;
    ExpectLatestSaved(Unpacked(Rows(kRowsSql)), tree);
  }
}

TEST_F(SetrixFaults, ServerLostDuringABlobSaveNamesTheFailureAndTheNextRunCompletes) {
  const std::string file = dir_.file("src/big.bin");
  std::string content(2 << 20, '\0');
  std::mt19937 bytes(7);
  for (char& c : content) c = static_cast<char>(bytes());
  WriteFileBytes(file, content);
  const std::vector<std::string> save{"savefile", file, "<app>\\big.bin", "0"};
  // The save's own length, from the installer's connect to the save's answer, in a run left alone.
  const pid_t timed = StartHost(save);
  const auto connected = AwaitHostOutput("connect: 1 ", std::chrono::steady_clock::now());
  const auto span = AwaitHostOutput("savefile: ", std::chrono::steady_clock::now());
  ASSERT_EQ(WaitHost(timed).exitCode, 0);
  std::printf("connect %ld ms, save %ld ms\n", static_cast<long>(connected.count()), static_cast<long>(span.count()));
  int failedSaves = 0;
  for (int round = 1; round <= Rounds(); ++round) {
    content[round] ^= 1;
    WriteFileBytes(file, content);
    // The kill falls within the save itself: after the installer has connected, within the
    // first part of the save's measured length.
    const auto point = span / 8 + RandomPoint(span / 2);
    const std::string when = "server killed " + std::to_string(point.count()) + " ms into the save";
    const pid_t pid = StartHost(save);
    AwaitHostOutput("connect: 1 ", std::chrono::steady_clock::now());
    std::this_thread::sleep_for(point);
    server->Kill();
    const THostRun run = WaitHost(pid);
    AwaitGroupEnd(pid);
    server->Restart();
    if (std::getenv("VARNEX_FAULT_VERBOSE")) std::printf("%s\n%s\n", when.c_str(), run.output.c_str());
    if (run.output.find("savefile: -1") == std::string::npos) continue;  // the save was already done
    ++failedSaves;
    EXPECT_NE(run.output.find("last error: "), std::string::npos) << when << "\n" << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const auto& row : Unpacked(Rows(kRowsSql))) EXPECT_EQ(row[1], Digest(row[2])) << when;
    ExpectNoTemporaryFiles(when);
    const THostRun next = RunHost(save);
    ASSERT_EQ(next.exitCode, 0) << when << "\n" << next.output;
    const auto rows = Unpacked(Rows(kRowsSql));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][2] == content) << when;
  }
  EXPECT_GT(failedSaves, 0) << "no kill point fell within the save";
}

TEST_F(SetrixFaults, LoginWithoutServerNamesTheFailure) {
  server->Kill();
  const THostRun run = RunHost({});
  server->Restart();
  EXPECT_EQ(run.exitCode, 1);
  const size_t at = run.output.find("connect: -1");
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::string error = run.output.substr(at, run.output.find('\n', run.output.find("last error", at)) - at);
  EXPECT_NE(error.find(server->Settings().server), std::string::npos) << error;
  ExpectNoTemporaryFiles("login without a server");
  EXPECT_EQ(RunHost({}).exitCode, 0);
}

// The log is written when the library is unloaded; on a full disk the old log stays and the
// installer's error output says why the new one is missing.
TEST_F(SetrixFaults, LogOnAFullDiskKeepsTheOldLog) {
  TSmallDisk disk(16 * 1024);
  WriteSettings(disk.path());
  WriteFileBytes(disk.file("setrix.log"), "the old log\r\n");
  // A second setup_init logs its (long) first argument and changes nothing else.
  const THostRun run = RunHost({"init", std::string(24 * 1024, 'x')});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("setrix: the log file was not written: "), std::string::npos)
      << disk.Describe() << "\n" << run.output;
  EXPECT_NE(run.output.find(disk.file("setrix.log")), std::string::npos) << run.output;
  EXPECT_TRUE(run.output.find("No space left on device") != std::string::npos ||
              run.output.find("File too large") != std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFileBytes(disk.file("setrix.log")), "the old log\r\n");
  EXPECT_EQ(ListFiles(disk.path()), "setrix.log\n");
}

// --- the installer's life -----------------------------------------------------------------------

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// What an installer's page does: a failing call, a save, and no disconnect, then the unload. The
// next load works on other settings: its data module is new, reads them, and knows no last error.
TEST_F(SetrixFaults, EveryUnloadUnloadsWritesTheLogAndTheNextLoadStartsAfresh) {
  const std::string file = dir_.file("src/page.bin");
  WriteFileBytes(file, std::string(300 * 1024, 'p'));
  const std::string otherApp = dir_.file("app2");
  fs::create_directories(otherApp);
  std::vector<std::string> steps = ConnectSteps(dir_.file("app"));
  for (const char* step : {"eval", "1 div 0", "savefile", file.c_str(), "<app>\\page.bin", "0", "unload",
                                  "appdir", otherApp.c_str(), "load", "lasterror", "init", otherApp.c_str(), "unload"})
    steps.push_back(step);
  const THostRun run = RunHostSteps(steps);
  EXPECT_EQ(run.exitCode, 1) << "the division by zero fails, nothing else: " << run.output;
  EXPECT_EQ(Occurrences(run.output, "unload: 1\n"), 2u) << run.output;
  EXPECT_NE(run.output.find("savefile: 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("lasterror: 1 <null>\n"), std::string::npos) << run.output;

  const std::string first = ReadFileBytes(dir_.file("app/setrix.log"));
  const std::string second = ReadFileBytes(otherApp + "/setrix.log");
  EXPECT_EQ(Occurrences(first, "Datamodule Created"), 1u) << first;
  EXPECT_NE(first.find("setup_db_connect"), std::string::npos) << first;
  EXPECT_EQ(Occurrences(second, "Datamodule Created"), 1u) << second;
  EXPECT_EQ(second.find("setup_db_connect"), std::string::npos) << second;
}

// An installer that ends without setup_db_disconnect ends cleanly and leaves the log of all its
// calls: with the library unloaded first or still loaded at exit, after a save or none, and with
// the client library loaded a second time (a disconnect and another connect) before the end.
TEST_F(SetrixFaults, AnInstallerEndingWithoutDisconnectEndsCleanlyAndWritesTheLog) {
  const std::string file = dir_.file("src/page.bin");
  WriteFileBytes(file, std::string(300 * 1024, 'q'));
  const std::vector<std::string> save{"savefile", file, "<app>\\page.bin", "0"};
  const std::vector<std::string> reconnect{"disconnect", "connect", kClientLibrary, server->Settings().user};
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> parts;
    size_t connects;
  };
  const std::vector<Case> cases{
      {"a save, then the unload", {save, {"unload"}}, 1},
      {"a save, then the exit", {save, {"exit"}}, 1},
      {"the exit right after the connect", {{"exit"}}, 1},
      {"a second connect, then the exit", {reconnect, {"exit"}}, 2},
      {"a second connect and a save, then the exit", {reconnect, save, {"exit"}}, 2},
      {"a second connect and a save, then the unload", {reconnect, save, {"unload"}}, 2},
  };
  for (const Case& c : cases) {
    fs::remove(dir_.file("app/setrix.log"));
    std::vector<std::string> steps = ConnectSteps(dir_.file("app"));
    for (const auto& part : c.parts) steps.insert(steps.end(), part.begin(), part.end());
    const THostRun run = RunHostSteps(steps);
    EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
    EXPECT_EQ(Occurrences(run.output, "\nconnect: 1 "), c.connects) << c.name << "\n" << run.output;
    const std::string log = ReadFileBytes(dir_.file("app/setrix.log"));
    EXPECT_EQ(Occurrences(log, "setup_db_connect('"), c.connects) << c.name << "\n" << log;
  }
}

// The bytes the installer's heap holds after a load, calls and an unload do not grow from one
// such cycle to the next by more than a few hundred bytes (what the loader and the client library
// keep); the registry of script modules alone was 116 KiB a cycle.
TEST_F(SetrixFaults, LoadCallUnloadCyclesLeaveNothingBehind) {
  const std::string file = dir_.file("src/page.bin");
  WriteFileBytes(file, std::string(64 * 1024, 'r'));
  struct Case {
    const char* name;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"load and unload", {}},
      {"init and an evaluation", {"init", dir_.file("app"), "eval", "1 + 2"}},
      {"connect, save, script and disconnect",
       {"init", dir_.file("app"), "connect", kClientLibrary, server->Settings().user, "savefile", file,
        "<app>\\page.bin", "0", "eval", "QueryValue('select count(*) from KLIENT_SOUBORY', 0)", "disconnect"}},
  };
  constexpr int kWarmUp = 3, kCycles = 20;
  for (const Case& c : cases) {
    std::vector<std::string> steps{"unload"};
    for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
      if (cycle == kWarmUp) steps.push_back("heap");
      steps.push_back("load");
      steps.insert(steps.end(), c.calls.begin(), c.calls.end());
      steps.push_back("unload");
    }
    steps.push_back("heap");
    const THostRun run = RunHostSteps(steps);
    ASSERT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
    std::vector<long> inUse;
    for (size_t at = run.output.find("heap: 1 in use "); at != std::string::npos;
         at = run.output.find("heap: 1 in use ", at + 1))
      inUse.push_back(std::atol(run.output.c_str() + at + std::strlen("heap: 1 in use ")));
    ASSERT_EQ(inUse.size(), 2u) << run.output;
    std::printf("%s: %ld bytes more in use after %d cycles\n", c.name, inUse[1] - inUse[0], kCycles);
    EXPECT_LT(inUse[1] - inUse[0], kCycles * 4096L) << c.name << ": the heap grows by "
                                                    << (inUse[1] - inUse[0]) / kCycles << " bytes a cycle";
  }
}

// --- XML version script -----------------------------------------------------------------------

constexpr int kItems = 40;

std::string ItemVersion(int n) { return "2." + std::to_string(n / 5) + "." + std::to_string(n % 5); }

// Items 2.0.0 ... : each records itself in APPLIED and adds a few thousand rows to BULK, in
// SQL and, for every third item, in Pascal script, which also (re)creates a table of its own.
std::string VersionScript() {
  std::string items;
  for (int n = 0; n < kItems; ++n) {
    const std::string v = ItemVersion(n);
    const std::string bulk = "insert into BULK select '" + v +
                             "', a.RDB$RELATION_ID from RDB$RELATIONS a, RDB$RELATIONS b"
                             " where a.RDB$SYSTEM_FLAG = 1 and b.RDB$SYSTEM_FLAG = 1";
    const bool pascal = n % 3 == 2;
    std::string script;
    if (pascal) {
      std::string quoted = bulk;
      for (size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 2) quoted.insert(at, "'");
      // A statement of the schema: the connection is opened again after the item.
      std::string table = "DDL_" + v;
      std::replace(table.begin(), table.end(), '.', '_');
      script = "begin\n  ExecSQL('insert into APPLIED values (''" + v + "'')');\n  ExecSQL('" + quoted +
               "');\n  ExecSQL('recreate table " + table + " (A integer)');\nend.\n";
    } else {
      script = "insert into APPLIED values ('" + v + "');\n" + bulk + ";\n";
    }
    items += "<VERSION_ITEM VERSION=\"" + v +
             "\" CREATED_TIME=\"1.1.2024 10:00:00\" MODIFIED_TIME=\"1.1.2024 10:00:00\"" +
             (pascal ? " SCRIPT_LANGUAGE=\"PascalScript\"" : "") + "><SQL_SCRIPT><![CDATA[" + script +
             "]]></SQL_SCRIPT></VERSION_ITEM>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATABASE_UPDATE VERSION=\"3.0.0.0\" CREATED_TIME=\"1.1.2024 "
         "10:00:00\" MODIFIED_TIME=\"1.1.2024 10:00:00\">\n" +
         items + "</DATABASE_UPDATE>\n";
}

class XmlScriptFaults : public SetrixFaults {
 protected:
  void SetUp() override {
    SetrixFaults::SetUp();
    if (IsSkipped()) return;
    script_ = dir_.file("update.xml");
    WriteFileBytes(script_, VersionScript());
    steps_ = {"xml", script_};
    const auto span = TimedRun(steps_);
    span_ = span;
    ExpectConsistent("the first run");
    ASSERT_EQ(Version(), ItemVersion(kItems - 1));
    bulkPerItem_ = Rows("select count(*) from BULK where VERSION = '2.0.0'")[0][0];
  }

  std::string Version() const {
    const auto row = Rows("select MAJORVERSION || '.' || MINORVERSION || '.' || RELEASEVERSION from POPISDB");
    return row.size() == 1 ? row[0][0] : "<" + std::to_string(row.size()) + " rows>";
  }

  void Reset() const { Exec({"update POPISDB set MAJORVERSION = 1, MINORVERSION = 0, RELEASEVERSION = 0",
                             "delete from APPLIED", "delete from BULK"}); }

  // APPLIED holds each item up to POPISDB's version once, and BULK all of their rows: an item's work
  // and its version were committed together.
  void ExpectConsistent(const std::string& when) const {
    const std::string version = Version();
    std::vector<std::string> expected;
    for (int n = 0; n < kItems; ++n) {
      expected.push_back(ItemVersion(n));
      if (ItemVersion(n) == version) break;
    }
    if (version == "1.0.0") expected.clear();
    std::vector<std::string> applied;
    for (const auto& row : Rows("select VERSION from APPLIED order by VERSION")) applied.push_back(row[0]);
    EXPECT_EQ(applied, expected) << when << ", POPISDB " << version;
    if (!bulkPerItem_.empty()) {
      for (const auto& row : Rows("select VERSION, count(*) from BULK group by VERSION")) {
        EXPECT_EQ(row[1], bulkPerItem_) << when << ": rows of " << row[0];
      }
    }
    ExpectNoTemporaryFiles(when);
  }

  std::string script_;
  std::vector<std::string> steps_;
  std::chrono::milliseconds span_{};
  std::string bulkPerItem_;
};

TEST_F(XmlScriptFaults, KilledInstallerLeavesTheLastCommittedItemAndTheNextRunCompletes) {
  for (int round = 1; round <= Rounds(); ++round) {
    Reset();
    const auto point = RandomPoint(span_);
    const std::string when = "installer killed after " + std::to_string(point.count()) + " ms";
    KillHostAfter(steps_, point);
    ExpectConsistent(when);
    const THostRun next = RunHost(steps_);
    ASSERT_EQ(next.exitCode, 0) << when << "\n" << next.output;
    ExpectConsistent(when + ", then run again");
    EXPECT_EQ(Version(), ItemVersion(kItems - 1)) << when;
  }
}

TEST_F(XmlScriptFaults, ServerLostNamesTheFailureKeepsCommittedItemsAndTheNextRunCompletes) {
  for (int round = 1; round <= Rounds(); ++round) {
    Reset();
    const auto point = RandomPoint(span_);
    const std::string when = "server killed after " + std::to_string(point.count()) + " ms";
    const THostRun run = KillServerAfter(steps_, point);
    if (std::getenv("VARNEX_FAULT_VERBOSE")) std::printf("%s\n%s\n", when.c_str(), run.output.c_str());
    // Every export answers, whatever the server did; the disconnect after a failure too.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << when << ": exit " << run.exitCode << "\n" << run.output;
    EXPECT_NE(run.output.find("disconnect: 1\n"), std::string::npos) << when << "\n" << run.output;
    if (run.output.find("xml: -1") != std::string::npos) {
      const size_t at = run.output.find("last error: ", run.output.find("xml: -1"));
      ASSERT_NE(at, std::string::npos) << run.output;
      EXPECT_GT(run.output.find('\n', at) - at, std::string("last error: ").size() + 10) << run.output;
    }
    ExpectConsistent(when);
    const THostRun next = RunHost(steps_);
    ASSERT_EQ(next.exitCode, 0) << when << "\n" << next.output;
    ExpectConsistent(when + ", then run again");
    EXPECT_EQ(Version(), ItemVersion(kItems - 1)) << when;
  }
}

// Two installers with one script, the second started while the first is in the middle of it:
// each item runs once. One of them applies the script; the other finds items applied and passes
// them over, or fails on the version's lock before it runs one.
TEST_F(XmlScriptFaults, TwoInstallersAtOnceRunEveryItemOnce) {
  for (int round = 1; round <= Rounds(); ++round) {
    Reset();
    const pid_t first = StartHost(steps_, "first.out");
    std::this_thread::sleep_for(RandomPoint(span_ / 2));
    const pid_t second = StartHost(steps_, "second.out");
    const THostRun runs[] = {WaitHost(first, "first.out"), WaitHost(second, "second.out")};
    const std::string when = "round " + std::to_string(round) + "\n" + runs[0].output + "\n" + runs[1].output;
    for (const THostRun& run : runs) EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << when;
    EXPECT_TRUE(runs[0].exitCode == 0 || runs[1].exitCode == 0) << when;
    ExpectConsistent(when);
    EXPECT_EQ(Version(), ItemVersion(kItems - 1)) << when;
  }
}

// --- restore ----------------------------------------------------------------------------------

class RestoreFaults : public SetrixFaults {
 protected:
  void SetUp() override {
    SetrixFaults::SetUp();
    if (IsSkipped()) return;
    Exec({"insert into BULK select 'r', a.RDB$RELATION_ID from RDB$RELATIONS a, RDB$RELATIONS b, RDB$RELATIONS c "
          "where c.RDB$RELATION_ID < 10"});
    rows_ = Rows("select count(*) from BULK")[0][0];
    backup_ = dir_.file("db.fbk");
    const std::string command = "ISC_USER=SYSDBA ISC_PASSWORD='" + server->Settings().password + "' gbak -b " +
                                server->ServerName() + ":VARNEXQK " + backup_ + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    target_ = server->Root() + "/data/restored.fdb";
    steps_ = {"restore", backup_, target_, "1"};
    span_ = TimedRun(steps_);
    ExpectRestored("the first run");
  }

  void ExpectRestored(const std::string& when) const {
    EXPECT_EQ(Rows("select count(*) from BULK", target_)[0][0], rows_) << when;
  }

  std::string backup_, target_, rows_;
  std::vector<std::string> steps_;
  std::chrono::milliseconds span_{};
};

TEST_F(RestoreFaults, KilledInstallerLeavesNoPasswordBehindAndTheNextRunCompletes) {
  for (int round = 1; round <= Rounds(); ++round) {
    const auto point = RandomPoint(span_);
    const bool wholeGroup = round % 2 == 0;  // the backup tool killed too, or left to finish alone
    const std::string when = std::string(wholeGroup ? "installer and gbak" : "installer") + " killed after " +
                             std::to_string(point.count()) + " ms";
    KillHostAfter(steps_, point, wholeGroup);
    ExpectNoTemporaryFiles(when);
    const THostRun next = RunHost(steps_);
    ASSERT_EQ(next.exitCode, 0) << when << "\n" << next.output;
    ExpectRestored(when + ", then run again");
  }
}

TEST_F(RestoreFaults, ServerLostFailsTheRestoreAndTheNextRunCompletes) {
  for (int round = 1; round <= Rounds(); ++round) {
    const auto point = span_ / 3 + RandomPoint(span_ * 2 / 3);
    const std::string when = "server killed after " + std::to_string(point.count()) + " ms";
    const THostRun run = KillServerAfter(steps_, point);
    if (std::getenv("VARNEX_FAULT_VERBOSE")) std::printf("%s\n%s\n", when.c_str(), run.output.c_str());
    if (run.output.find("restore: -1") != std::string::npos) {
      EXPECT_NE(run.output.find("last error: Chyba při obnovení databáze"), std::string::npos) << run.output;
    }
    ExpectNoTemporaryFiles(when);
    const THostRun next = RunHost(steps_);
    ASSERT_EQ(next.exitCode, 0) << when << "\n" << next.output;
    ExpectRestored(when + ", then run again");
  }
}

}  // namespace
