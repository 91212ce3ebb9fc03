// Benchmark of the client-file store on a corpus stored compressed in an embedded database: by
// default about 300 files and 200 MB (text and binaries); VARNEX_CLIENTFILES_BENCH_FILES sets the
// number of files and VARNEX_CLIENTFILES_BENCH_SIZES their sizes ("program": a program folder,
// the default; "small": 3-60 KB each; "large": 100 MB each). Every timed case runs ours and its
// peer alternately, VARNEX_CLIENTFILES_BENCH_PAIRS pairs (default 5), both by wall clock, and
// prints the median of the pair ratios with their range. VARNEX_CLIENTFILES_BENCH_UPDATE_THREADS
// sets the store's UpdateThreads (1: everything on one thread); VARNEX_CLIENTFILES_BENCH_SAVE=0
// leaves out the timing of the save:
//   steady state (all files up to date) against sha512sum and rsync --checksum on the same tree;
//   everything changed against its parts measured alone (blob reads plus in-memory extraction)
//   and against rsync --checksum bringing a copy up to date;
//   saving the folder against bzip2 at the same level plus the blob writes alone;
//   peak memory of a full update (in a child process that talks to a Firebird server over
//   loopback, as a workstation does) against the largest file plus 64 MB.
// Each case prints: bench <case>: ours <x> <unit>, <peer> <y> <unit>, ratio <median> (min-max
// <lo>-<hi>, <n> pairs), where x and y are the medians of the two sides; the ratio is ours over
// the peer for times and for throughputs alike in their unit.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clientfiles/file_update_fb.h"
#include "compression/fxc_compressor.h"
#include "compression/standard_compressors.h"
#include "database/connection/connection_helper.h"
#include "platform/base/format.h"
#include "platform/fb/blob.h"
#include "tools/testsupport/firebird_fixture.h"
#include "tools/testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kCreateTable[] =
    "create table KLIENT_SOUBORY (JMENO_SOUBORU varchar(250) not null primary key,"
    " HASH char(64) character set octets, SOUBOR blob sub_type 0, PRIZNAK integer)";

double Seconds(const std::function<void()>& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Pairs() {
  const char* text = std::getenv("VARNEX_CLIENTFILES_BENCH_PAIRS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 5;
}

const auto kNoSetup = [] {};

// One untimed `setup` before every timed run of either side.
struct TSide {
  std::function<void()> setup;
  std::function<void()> action;
};

// Ours and the peer in alternate rounds (ours first), each round timed by wall clock.
struct TPairedTimes {
  std::vector<double> ours, peer;
};
TPairedTimes Paired(const TSide& ours, const TSide& peer) {
  TPairedTimes times;
  for (int i = 0; i < Pairs(); ++i) {
    ours.setup();
    times.ours.push_back(Seconds(ours.action));
    peer.setup();
    times.peer.push_back(Seconds(peer.action));
  }
  return times;
}

// A case in seconds (`amount` 0) or as a throughput of `amount` units a second.
void Line(const std::string& name, const TPairedTimes& times, const std::string& peer, const std::string& unit,
          double amount = 0) {
  auto value = [&](double seconds) { return amount > 0 ? amount / seconds : seconds; };
  std::vector<double> ours, theirs, ratios;
  for (size_t i = 0; i < times.ours.size(); ++i) {
    ours.push_back(value(times.ours[i]));
    theirs.push_back(value(times.peer[i]));
    ratios.push_back(ours.back() / theirs.back());
  }
  std::printf("bench %s: ours %.3f %s, %s %.3f %s, ratio %.3f (min-max %.3f-%.3f, %zu pairs)\n", name.c_str(),
              Median(ours), unit.c_str(), peer.c_str(), Median(theirs), unit.c_str(), Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              ratios.size());
  std::fflush(stdout);
}

// A figure that is not a timing (memory).
void Line(const std::string& name, double ours, const std::string& peer, double theirs, const std::string& unit) {
  std::printf("bench %s: ours %.3f %s, %s %.3f %s, ratio %.3f\n", name.c_str(), ours, unit.c_str(), peer.c_str(),
              theirs, unit.c_str(), theirs > 0 ? ours / theirs : 0.0);
  std::fflush(stdout);
}

// Runs a program with arguments (no shell), stdout and stderr to /dev/null; answers its status.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CodeLikeBytes(std::mt19937_64& random, size_t size) {
  std::string bytes;
  bytes.reserve(size);
  // Code-like bytes: short repeated instruction patterns, tables of small numbers, noise.
  while (bytes.size() < size) {
    switch (random() % 4) {
      case 0: bytes.append(64 + random() % 512, '\0'); break;
      case 1:
        for (int k = 0; k < 256; ++k) bytes += static_cast<char>(0x40 + random() % 24);
        break;
      case 2:
        for (int k = 0; k < 128; ++k) bytes += static_cast<char>(random());
        break;
      default: bytes += "\x55\x8b\xec\x83\xec\x10\x53\x56\x57\x8b\x45\x08\x89\x45\xfc"; break;
    }
  }
  bytes.resize(size);
  return bytes;
}

std::string TextBytes(std::mt19937_64& random, size_t size) {
  const char* words[] = {"procedure", "begin", "end;", "Účetní", "soubor", "záznam", "if", "then", "else",
                         "function", "result", "var", "integer", "string", "návrat", "položka", "\r\n"};
  std::string bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    bytes += words[random() % (sizeof words / sizeof *words)];
    bytes += ' ';
  }
  bytes.resize(size);
  return bytes;
}

// A corpus of text and binary files: VARNEX_CLIENTFILES_BENCH_FILES files (default 300) with the
// sizes VARNEX_CLIENTFILES_BENCH_SIZES names (see the header). Answers the names and sizes.
std::vector<std::pair<std::string, size_t>> MakeCorpus(const std::string& root, size_t& largest) {
  std::mt19937_64 random(20261216);
  const char* sizesText = std::getenv("VARNEX_CLIENTFILES_BENCH_SIZES");
  const std::string kind = sizesText && *sizesText ? sizesText : "program";
  const char* filesText = std::getenv("VARNEX_CLIENTFILES_BENCH_FILES");
  const int count = filesText && std::atoi(filesText) > 0 ? std::atoi(filesText) : 300;
  if (kind != "program" && kind != "small" && kind != "large") {
    std::fprintf(stderr, "VARNEX_CLIENTFILES_BENCH_SIZES must be program, small or large\n");
    std::exit(2);
  }
  std::vector<std::pair<std::string, size_t>> names;
  largest = 0;
  const size_t programSizes[] = {24 << 20, 16 << 20, 12 << 20, 9 << 20, 7 << 20};
  for (int i = 0; i < count; ++i) {
    size_t size = 0;
    if (kind == "small")
      size = std::uniform_int_distribution<size_t>(3 << 10, 60 << 10)(random);
    else if (kind == "large")
      size = 100 << 20;
    else
      size = i < 5 ? programSizes[i] : static_cast<size_t>(std::exp(std::uniform_real_distribution<>(7, 15.05)(random)));
    const bool text = i % 3 == 0;
    const std::string bytes = text ? TextBytes(random, size) : CodeLikeBytes(random, size);
    const std::string name = Format("%s/f%05d%s", i % 4 == 0 ? "bin" : i % 4 == 1 ? "lib/sub" : "data", i,
                                    text ? ".txt" : ".dll");
    WriteFileBytes(root + "/" + name, bytes);
    largest = std::max(largest, size);
    names.emplace_back(name, size);
  }
  return names;
}

void Configure(THVIBDACFileUpdate& store, TIBCConnection& connection) {
  store.Name = "HVIBDACFileUpdate1";
  UseRegisterFileTable(store);
  store.SetDatabase(&connection);
}

// The blob segment reads so far of the connections given the counting client library
// (VARNEX_SEGMENT_COUNTING_FBCLIENT), counted at its entry point; -1 when it is not loaded.
long SegmentCallsSoFar() {
  void* library = dlopen(VARNEX_SEGMENT_COUNTING_FBCLIENT, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return -1;
  const auto count = reinterpret_cast<long (*)()>(dlsym(library, "CountedSegmentCalls"));
  const long calls = count ? count() : -1;
  dlclose(library);
  return calls;
}

// A value of this process's /proc/self/status in MB: "VmHWM" (peak resident) or "VmRSS" (now).
double StatusMB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long kb = 0;
  const size_t length = std::strlen(field);
  while (status && std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') kb = std::atol(line + length + 1);
  if (status) std::fclose(status);
  return static_cast<double>(kb) / 1024;
}

// The child process of the memory case: one update run into an empty folder, from the database
// file through the server in VARNEX_FB_* when one is set, else through the embedded engine.
// Writes its resident memory just before the run and its peak after it into `report`.
int UpdateOnly(const std::string& database, const std::string& appDir, const std::string& report) {
  RegisterStandardCompressors();
  TIBCConnection connection("IBCConVarnex");
  connection.Database = database;
  connection.Username = "SYSDBA";
  connection.Charset = "WIN1250";
  if (const auto server = ServerSettingsFromEnvironment()) {
    connection.Server = server->server;
    connection.Port = server->port;
    connection.Username = server->user;
    connection.Password = server->password;
  }
  connection.Open();
  THVIBDACFileUpdate store;
  Configure(store, connection);
  store.AppDir = appDir;
  const double before = StatusMB("VmRSS");
  store.CheckAndUpdateFilesFromDB("", false);
  WriteFileBytes(report, Format("%.1f %.1f", before, StatusMB("VmHWM")));
  return 0;
}

// The project's private Firebird server (tools/firebird/fbserver.sh) for the memory case, started
// when none is configured and stopped with this object. Its settings go into this process's
// environment, which the child inherits.
class TBenchServer {
 public:
  TBenchServer() {
    if (ServerSettingsFromEnvironment()) return;
    if (Run({"bash", kScript, "start", Root()}) != 0) return;
    started_ = true;
    const std::string env = ReadFileBytes(Root() + "/env.sh");
    for (size_t at = 0; at < env.size();) {
      size_t end = env.find('\n', at);
      if (end == std::string::npos) end = env.size();
      std::string line = env.substr(at, end - at);
      at = end + 1;
      const size_t equals = line.find('=');
      if (line.rfind("export ", 0) != 0 || equals == std::string::npos) continue;
      const std::string name = line.substr(7, equals - 7);
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~TBenchServer() {
    if (started_) Run({"bash", kScript, "stop", Root()});
  }
  TBenchServer(const TBenchServer&) = delete;
  TBenchServer& operator=(const TBenchServer&) = delete;
  bool Available() const { return ServerSettingsFromEnvironment().has_value(); }

 private:
  static constexpr const char* kScript = VARNEX_SOURCE_DIR "/tools/firebird/fbserver.sh";
  std::string Root() const { return folder_.file("fb"); }
  TempDir folder_;
  bool started_ = false;
};

// Runs the memory child through the server or the embedded engine; answers the growth of its
// resident memory over the run in MB, or a negative value when the child failed.
double UpdateMemoryMB(const std::string& database, const std::string& appDir, const std::string& report,
                      bool overServer) {
  std::vector<std::pair<std::string, std::string>> hidden;
  if (!overServer) {
    for (const char* name : {"VARNEX_FB_SERVER", "VARNEX_FB_PORT"}) {
      if (const char* value = std::getenv(name)) hidden.emplace_back(name, value);
      unsetenv(name);
    }
  }
  const int status = Run({"/proc/self/exe", "--update-only", database, appDir, report});
  for (const auto& [name, value] : hidden) setenv(name.c_str(), value.c_str(), 1);
  double before = 0, after = 0;
  if (status != 0 || std::sscanf(ReadFileBytes(report).c_str(), "%lf %lf", &before, &after) != 2) {
    std::printf("# memory case: child failed with %d\n", status);
    return -1;
  }
  return after - before;
}

std::string LoadAverage() {
  std::string text = ReadFileBytes("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

double FolderMB(const std::string& root) {
  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) total += e.file_size();
  return static_cast<double>(total) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--update-only") return UpdateOnly(argv[2], argv[3], argv[4]);
  RegisterStandardCompressors();
  EmbeddedDatabase db;
  db.Exec({kCreateTable});
  TempDir work;
  const std::string source = work.file("source"), app = work.file("app");
  size_t largest = 0;
  const auto corpus = MakeCorpus(source, largest);
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> sizeOf;
  for (const auto& [name, size] : corpus) {
    names.push_back(name);
    sizeOf[name] = size;
  }
  const double corpusMB = FolderMB(source);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("# corpus: %zu files, %.1f MB, largest %.1f MB; %u cores, load average %s\n", names.size(), corpusMB,
              static_cast<double>(largest) / (1 << 20), cores, LoadAverage().c_str());

  auto connection = db.NewConnection("IBCConVarnex");
  connection->ClientLibrary = VARNEX_SEGMENT_COUNTING_FBCLIENT;
  connection->Open();
  THVIBDACFileUpdate store;
  Configure(store, *connection);
  store.AppDir = app;
  if (const char* threads = std::getenv("VARNEX_CLIENTFILES_BENCH_UPDATE_THREADS"))
    store.UpdateThreads = static_cast<unsigned>(std::atoi(threads));
  std::printf("# update threads: %u (0: one per core)\n", store.UpdateThreads);

  // Saving the folder: ours (all cores) against lbzip2 on as many threads at the same level plus
  // the blob writes of the same stored forms. The table is emptied before each save, so every
  // round inserts.
  const int level = TFBDBFlexCompressor::CompressionModeForMemory(PhysicalMemoryMiB());
  std::vector<std::string> bzipArgs{"lbzip2", "-k", "-f", Format("-n%u", cores), Format("-%d", level)};
  fs::copy(source, work.file("bzip"), fs::copy_options::recursive);
  for (const auto& name : names) bzipArgs.push_back(work.file("bzip/" + name));
  std::vector<std::string> archives;
  auto readArchives = [&] {
    archives.clear();
    TIBCTransaction read(connection.get());
    TIBCQuery query(connection.get());
    query.SetTransaction(&read);
    query.AutoCommit = false;
    query.SetSQL("select SOUBOR from KLIENT_SOUBORY");
    query.Open();
    for (; !query.Eof(); query.Next()) archives.push_back(query.GetBlob("SOUBOR")->ReadAll());
    query.Close();
    read.Commit();
  };
  store.SaveDirToDB(source, "<app>\\", {}, "", {});
  readArchives();
  db.Exec({"create table BLOB_COPY (ID integer, SOUBOR blob sub_type 0)"});
  auto writeBlobs = [&] {
    TIBCTransaction write(connection.get());
    TIBCQuery insert(connection.get());
    insert.SetTransaction(&write);
    insert.AutoCommit = false;
    insert.SetSQL("insert into BLOB_COPY (ID, SOUBOR) values (?, ?)");
    int id = 0;
    for (const auto& a : archives) {
      insert.Params(0).SetAsInteger(++id);
      insert.Params(1).SetAsBytes(a);
      insert.Execute();
    }
    write.Commit();
  };
  const char* saveSetting = std::getenv("VARNEX_CLIENTFILES_BENCH_SAVE");
  const bool timeSave = !saveSetting || std::string(saveSetting) != "0";
  const TPairedTimes save = !timeSave ? TPairedTimes{} : Paired({[&] { db.Exec({"delete from KLIENT_SOUBORY"}); },
                                    [&] { store.SaveDirToDB(source, "<app>\\", {}, "", {}); }},
                                   {[&] { db.Exec({"delete from BLOB_COPY"}); }, [&] {
                                      Run(bzipArgs);
                                      writeBlobs();
                                    }});
  if (timeSave) Line("save_folder", save, Format("lbzip2 -n%u -%d + blob writes", cores, level), "MB/s", corpusMB);

  // Everything changed: a full update of an empty folder against its parts alone, serially:
  // the blob reads into memory and the extraction of each into a buffer of the content's size.
  readArchives();
  size_t largestStored = 0;
  for (const auto& a : archives) largestStored = std::max(largestStored, a.size());
  auto contentSize = [&](const std::string& storedName) {
    std::string name = storedName.substr(std::string("<app>\\").size());
    std::replace(name.begin(), name.end(), '\\', '/');
    return sizeOf.at(name);
  };
  TIBCTransaction partsRead(connection.get());
  TIBCQuery partsQuery(connection.get());
  partsQuery.SetTransaction(&partsRead);
  partsQuery.AutoCommit = false;
  partsQuery.SetSQL("select JMENO_SOUBORU, SOUBOR from KLIENT_SOUBORY");
  IHDBCompressorPtr fxc(THDBCompressor::CreateCompressorForExt(".fxc", true));
  auto parts = [&] {
    partsQuery.Open();
    for (; !partsQuery.Eof(); partsQuery.Next()) {
      TMemoryStream stored;
      TIBCConnectionHelper(*connection).LoadBlobToStream(partsQuery.Fields(1), stored, nullptr, nullptr);
      TMemoryStream out;
      out.Reserve(contentSize(partsQuery.Fields(0).AsString()));
      stored.SetPosition(0);
      fxc->ExtractStream(stored, out, "");
    }
    partsQuery.Close();
  };
  const TPairedTimes full =
      Paired({[&] { fs::remove_all(app); }, [&] { store.CheckAndUpdateFilesFromDB("", false); }}, {kNoSetup, parts});
  if (partsRead.Active()) partsRead.Commit();
  Line("full_update", full, "blob reads + extraction into buffers", "MB/s", corpusMB);
  const TPairedTimes fullVsRsync = Paired({[&] { fs::remove_all(app); }, [&] { store.CheckAndUpdateFilesFromDB("", false); }},
                                          {[&] {
                                             for (const auto& name : names)
                                               WriteFileBytes(work.file("rsync_dst/" + name), "stale");
                                           },
                                           [&] {
                                             Run({"rsync", "-a", "--checksum", source + "/",
                                                  work.file("rsync_dst") + "/"});
                                           }});
  Line("full_update_vs_rsync", fullVsRsync, "rsync --checksum", "s");

  // Steady state: every file up to date; count the segment calls of the walk.
  const long segmentCallsBefore = SegmentCallsSoFar();
  const int64_t blobsBefore = store.BlobsRead();
  int32_t written = 0;
  std::vector<std::string> shaArgs{"sha512sum"};
  for (const auto& name : names) shaArgs.push_back(app + "/" + name);
  const TPairedTimes steady =
      Paired({kNoSetup, [&] { written += store.CheckAndUpdateFilesFromDB("", false); }}, {kNoSetup, [&] { Run(shaArgs); }});
  const TPairedTimes steadyVsRsync =
      Paired({kNoSetup, [&] { written += store.CheckAndUpdateFilesFromDB("", false); }},
             {kNoSetup, [&] { Run({"rsync", "-a", "--checksum", source + "/", app + "/"}); }});
  std::printf("# steady state: %d files written, %ld segment calls (%ld in the updates before), %ld blobs read\n",
              written, SegmentCallsSoFar() - segmentCallsBefore, segmentCallsBefore,
              static_cast<long>(store.BlobsRead() - blobsBefore));
  Line("steady_state", steady, "sha512sum", "s");
  Line("steady_state_vs_rsync", steadyVsRsync, "rsync --checksum", "s");

  // Peak memory of a full update into an empty folder, measured inside a child process: the
  // growth of its peak resident memory over its resident memory just before the run, that is
  // beyond the process, its libraries and its attachment. The child reads a copy of the database
  // through a server, so that the figure is the workstation's alone; the same run through the
  // embedded engine, whose page cache then counts too, is printed beside it.
  connection->Close();
  const std::string copy = work.file("server-copy.fdb");
  fs::copy_file(db.path(), copy);
  TBenchServer server;
  const double embeddedMB = UpdateMemoryMB(db.path(), work.file("app-embedded"), work.file("memory-embedded.txt"), false);
  std::printf("# memory: %.1f MB through the embedded engine in the same process (its page cache included)\n",
              embeddedMB);
  double updateMB = embeddedMB;
  if (server.Available())
    updateMB = UpdateMemoryMB(copy, work.file("app-server"), work.file("memory-server.txt"), true);
  else
    std::printf("# memory case: no Firebird server could be started; the embedded figure stands\n");
  const TFxcPipelineShape shape = FxcExtractionShape(0, 1000, level);
  std::printf("# memory: largest stored form %.1f MB, held once while it is extracted; extraction budget %.0f MB"
              " (%u worker threads and %zu blocks in flight at level %d)\n",
              static_cast<double>(largestStored) / (1 << 20), static_cast<double>(kFxcExtractMemoryBudget) / (1 << 20),
              shape.Workers, shape.BlocksInFlight, level);
  Line("full_update_peak_memory", updateMB, "largest file + 64 MB", static_cast<double>(largest) / (1 << 20) + 64,
       "MB");
  return 0;
}
