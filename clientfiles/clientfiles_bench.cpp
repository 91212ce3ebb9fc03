// Benchmark of the client-file store on a corpus of about 300 files and 200 MB (text and
// binaries), stored compressed in an embedded database. One run, side by side, each timing the
// best of two or three repetitions:
//   steady state (all files up to date) against sha512sum and rsync --checksum on the same tree;
//   everything changed against its parts measured alone (blob reads plus in-memory extraction)
//   and against rsync --checksum bringing a copy up to date;
//   saving the folder against bzip2 at the same level plus the blob writes alone;
//   peak memory of a full update (in a child process that talks to a Firebird server over
//   loopback, as a workstation does) against the largest file plus 64 MB.
// Each case prints: bench <case>: ours <x> <unit>, <peer> <y> <unit>, ratio <x/y>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "clientfiles/file_update_fb.h"
#include "compression/fxc_compressor.h"
#include "database/connection_helper.h"
#include "compression/standard_compressors.h"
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

// The best of `runs` timings of `action`, each after an untimed `setup`: the machine is shared,
// and the fastest run is the one least disturbed.
double Best(int runs, const std::function<void()>& setup, const std::function<void()>& action) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    setup();
    best = std::min(best, Seconds(action));
  }
  return best;
}
const auto kNoSetup = [] {};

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

// A corpus of text and binary files with the sizes of a program folder.
std::vector<std::string> MakeCorpus(const std::string& root, size_t& largest) {
  std::mt19937_64 random(20261216);
  const char* words[] = {"procedure", "begin", "end;", "Účetní", "soubor", "záznam", "if", "then", "else",
                         "function", "result", "var", "integer", "string", "návrat", "položka", "\r\n"};
  std::vector<std::string> names;
  largest = 0;
  const size_t sizes[] = {24 << 20, 16 << 20, 12 << 20, 9 << 20, 7 << 20};
  for (int i = 0; i < 300; ++i) {
    size_t size = i < 5 ? sizes[i] : static_cast<size_t>(std::exp(std::uniform_real_distribution<>(7, 15.05)(random)));
    const bool text = i % 3 == 0;
    std::string bytes;
    bytes.reserve(size);
    if (text) {
      while (bytes.size() < size) {
        bytes += words[random() % (sizeof words / sizeof *words)];
        bytes += ' ';
      }
    } else {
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
    }
    bytes.resize(size);
    const std::string name = Format("%s/f%03d%s", i % 4 == 0 ? "bin" : i % 4 == 1 ? "lib/sub" : "data", i,
                                    text ? ".txt" : ".dll");
    WriteFileBytes(root + "/" + name, bytes);
    largest = std::max(largest, size);
    names.push_back(name);
  }
  return names;
}

void Configure(THVIBDACFileUpdate& store, TIBCConnection& connection) {
  store.Name = "HVIBDACFileUpdate1";
  UseRegisterFileTable(store);
  store.SetDatabase(&connection);
}

std::atomic<long> gSegmentCalls{0};
decltype(&::isc_get_segment) gRealGetSegment = nullptr;
ISC_STATUS CountingGetSegment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short* length, unsigned short max,
                              ISC_SCHAR* buffer) {
  ++gSegmentCalls;
  return gRealGetSegment(status, blob, length, max, buffer);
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
  const std::vector<std::string> names = MakeCorpus(source, largest);
  const double corpusMB = FolderMB(source);
  std::printf("# corpus: %zu files, %.1f MB, largest %.1f MB\n", names.size(), corpusMB,
              static_cast<double>(largest) / (1 << 20));

  auto connection = db.NewConnection("IBCConVarnex");
  connection->Open();
  THVIBDACFileUpdate store;
  Configure(store, *connection);
  store.AppDir = app;

  // Saving the folder: ours against bzip2 at the same level plus the blob writes alone.
  const double save = Best(2, kNoSetup, [&] { store.SaveDirToDB(source, "<app>\\", {}, "", {}); });
  const int level = TFBDBFlexCompressor::CompressionModeForMemory(PhysicalMemoryMiB());
  std::vector<std::string> bzipArgs{"bzip2", "-k", "-f", Format("-%d", level)};
  fs::copy(source, work.file("bzip"), fs::copy_options::recursive);
  for (const auto& name : names) bzipArgs.push_back(work.file("bzip/" + name));
  const double bzip = Best(2, kNoSetup, [&] { Run(bzipArgs); });
  double blobWrites = 0;
  {
    // The same stored forms written into blobs of a transaction that is rolled back.
    std::vector<std::string> archives;
    TIBCTransaction read(connection.get());
    TIBCQuery query(connection.get());
    query.SetTransaction(&read);
    query.AutoCommit = false;
    query.SetSQL("select SOUBOR from KLIENT_SOUBORY");
    query.Open();
    for (; !query.Eof(); query.Next()) archives.push_back(query.GetBlob("SOUBOR")->ReadAll());
    query.Close();
    read.Commit();
    // Stored for good: each stored form as a blob of a row of a second table, committed.
    db.Exec({"create table BLOB_COPY (ID integer, SOUBOR blob sub_type 0)"});
    TIBCTransaction write(connection.get());
    TIBCQuery insert(connection.get());
    insert.SetTransaction(&write);
    insert.AutoCommit = false;
    insert.SetSQL("insert into BLOB_COPY (ID, SOUBOR) values (?, ?)");
    blobWrites = Seconds([&] {
      int id = 0;
      for (const auto& a : archives) {
        insert.Params(0).SetAsInteger(++id);
        insert.Params(1).SetAsBytes(a);
        insert.Execute();
      }
      write.Commit();
    });
  }
  double compressAlone = 0;
  {
    IHDBCompressorPtr fxc(THDBCompressor::CreateCompressorForExt(".fxc", true));
    compressAlone = Best(2, kNoSetup, [&] {
      for (const auto& name : names) {
        TMemoryStream in(ReadFileBytes(source + "/" + name)), out;
        fxc->CompressStream(in, out, "");
      }
    });
  }
  std::printf("# save parts: ours %.2f s, fxc compression alone %.2f s, bzip2 %.2f s, blob writes %.2f s\n", save,
              compressAlone, bzip, blobWrites);
  Line("save_folder", corpusMB / save, Format("bzip2 -%d + blob writes", level), corpusMB / (bzip + blobWrites),
       "MB/s");

  // Everything changed: a full update of an empty folder against its parts alone.
  const double full = Best(2, [&] { fs::remove_all(app); }, [&] { store.CheckAndUpdateFilesFromDB("", false); });
  double partsRead = 0, partsExtract = 0;
  size_t largestStored = 0;
  {
    std::vector<std::string> archives;
    TIBCTransaction read(connection.get());
    TIBCQuery query(connection.get());
    query.SetTransaction(&read);
    query.AutoCommit = false;
    query.SetSQL("select SOUBOR from KLIENT_SOUBORY");
    partsRead = Best(2, [&] { archives.clear(); }, [&] {
      query.Open();
      for (; !query.Eof(); query.Next()) {
        TMemoryStream stored;
        TIBCConnectionHelper(*connection).LoadBlobToStream(query.Fields(0), stored, nullptr, nullptr);
        archives.push_back(stored.Bytes());
        largestStored = std::max(largestStored, stored.Bytes().size());
      }
      query.Close();
    });
    read.Commit();
    IHDBCompressorPtr fxc(THDBCompressor::CreateCompressorForExt(".fxc", true));
    partsExtract = Best(2, kNoSetup, [&] {
      for (const auto& a : archives) {
        TMemoryStream in(a), out;
        fxc->ExtractStream(in, out, "");
      }
    });
  }
  std::printf("# full update parts: ours %.2f s, blob reads %.2f s, extraction %.2f s\n", full, partsRead, partsExtract);
  Line("full_update", corpusMB / full, "blob reads + extraction alone", corpusMB / (partsRead + partsExtract), "MB/s");
  const double rsyncFull = Best(
      2,
      [&] {
        for (const auto& name : names) WriteFileBytes(work.file("rsync_dst/" + name), "stale");
      },
      [&] { Run({"rsync", "-a", "--checksum", source + "/", work.file("rsync_dst") + "/"}); });
  Line("full_update_vs_rsync", full, "rsync --checksum", rsyncFull, "s");

  // Steady state: every file up to date; count the segment calls of the walk.
  TGDS& gds = connection->GDS();
  gRealGetSegment = gds.isc_get_segment;
  gds.isc_get_segment = &CountingGetSegment;
  const int64_t blobsBefore = store.BlobsRead();
  int32_t written = 0;
  const double steady = Best(3, kNoSetup, [&] { written += store.CheckAndUpdateFilesFromDB("", false); });
  gds.isc_get_segment = gRealGetSegment;
  std::printf("# steady state: %d files written, %ld segment calls, %ld blobs read\n", written, gSegmentCalls.load(),
              static_cast<long>(store.BlobsRead() - blobsBefore));
  std::vector<std::string> shaArgs{"sha512sum"};
  for (const auto& name : names) shaArgs.push_back(app + "/" + name);
  const double sha = Best(3, kNoSetup, [&] { Run(shaArgs); });
  Line("steady_state", steady, "sha512sum", sha, "s");
  const double rsyncSteady = Best(3, kNoSetup, [&] { Run({"rsync", "-a", "--checksum", source + "/", app + "/"}); });
  Line("steady_state_vs_rsync", steady, "rsync --checksum", rsyncSteady, "s");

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
