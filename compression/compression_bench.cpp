// Compression benchmark: the .fxc, .7z and .zip back-ends against the bzip2 and bsdtar commands
// on the same input in the same run. One line per case:
//   bench <case>: ours <x> MB/s, <peer> <y> MB/s, ratio <x/y>
// MB/s is input bytes (10^6) per second of wall time, best of VARNEX_BENCH_ROUNDS (default 3).
// Input sizes: VARNEX_BENCH_MB for .fxc (default 50), VARNEX_BENCH_ARCHIVE_MB for .7z/.zip
// (default 10: LZMA at level 7 runs at about 1 MB/s).

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compression/fxc_compressor.h"
#include "compression/sevenzip_compressor.h"
#include "platform/base/format.h"
#include "tools/testsupport/temp_dir.h"

extern char** environ;

namespace {

// Text lines and binary records interleaved, about half each.
std::string MixedInput(size_t size) {
  std::mt19937 rng(20261216);
  const std::vector<std::string> words = {"evidence", "registr", "databáze", "soubor", "verze", "uživatel",
                                          "heslo", "role", "klient", "záznam", "číslo", "datum", "2026",
                                          "Praha", "Brno", "Ostrava", "účet", "položka", "stav", "změna"};
  std::string data;
  data.reserve(size + 4096);
  while (data.size() < size) {
    if (rng() % 2 == 0) {
      for (int line = 0; line < 40; ++line) {
        const int n = 4 + static_cast<int>(rng() % 12);
        for (int w = 0; w < n; ++w) {
          data += words[rng() % words.size()];
          data += (w + 1 < n) ? ' ' : '\n';
        }
      }
    } else {
      // Records of a table: counters, small numbers and some noise.
      for (int record = 0; record < 256; ++record) {
        const uint32_t id = static_cast<uint32_t>(data.size() / 7);
        data.append(reinterpret_cast<const char*>(&id), 4);
        const uint16_t small = static_cast<uint16_t>(rng() % 1000);
        data.append(reinterpret_cast<const char*>(&small), 2);
        for (int i = 0; i < 10; ++i) data.push_back(static_cast<char>(rng() % 7 == 0 ? rng() : 0));
      }
    }
  }
  data.resize(size);
  return data;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and the peer in turn, `rounds` times; the best time of each. Alternating keeps a change
// of the machine's load from favouring one side.
std::pair<double, double> BestOf(int rounds, const std::function<void()>& ours, const std::function<void()>& peer) {
  double bestOurs = 1e300, bestPeer = 1e300;
  for (int i = 0; i < rounds; ++i) {
    bestPeer = std::min(bestPeer, Seconds(peer));
    bestOurs = std::min(bestOurs, Seconds(ours));
  }
  return {bestOurs, bestPeer};
}

// Runs a command (no shell), its standard output into `outFile` when given; fails loudly.
void RunPeer(const std::vector<std::string>& args, const std::string& outFile = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outFile.empty())
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "peer command failed: %s\n", args[0].c_str());
    std::exit(1);
  }
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark check failed: %s\n", what.c_str());
    std::exit(1);
  }
}

void Line(const std::string& name, double bytes, double ours, const std::string& peer, double theirs) {
  const double x = bytes / 1e6 / ours, y = bytes / 1e6 / theirs;
  std::printf("bench %s: ours %.1f MB/s, %s %.1f MB/s, ratio %.2f\n", name.c_str(), x, peer.c_str(), y, x / y);
  std::fflush(stdout);
}

size_t SettingOr(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? static_cast<size_t>(std::atoi(text)) : fallback;
}

}  // namespace

int main() {
  const size_t megabytes = SettingOr("VARNEX_BENCH_MB", 50);
  const size_t archiveMegabytes = SettingOr("VARNEX_BENCH_ARCHIVE_MB", 10);
  const int rounds = static_cast<int>(SettingOr("VARNEX_BENCH_ROUNDS", 3));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  TempDir dir;
  const std::string input = dir.file("input.bin");
  const std::string data = MixedInput(megabytes * 1000000);
  WriteFileBytes(input, data);
  const double bytes = static_cast<double>(data.size());
  std::string load = ReadFileBytes("/proc/loadavg");
  load = load.substr(0, load.find(' '));
  std::printf("cores: %u (load average %s); .fxc input %zu MB, .7z/.zip input %zu MB, mixed text and binary; best of %d\n",
              cores, load.c_str(), megabytes, archiveMegabytes, rounds);

  // .fxc against bzip2 at the same level, on one core and on all.
  TFBDBFlexCompressor fxc(false);
  const int level = fxc.FlexCompress().CompressionMode();
  const std::string bz = dir.file("input.bz2");
  const std::string archive = dir.file("input.fxc");
  const std::string out = dir.file("fxc-out");
  for (unsigned threads : {1u, cores}) {
    fxc.FlexCompress().SetThreads(threads);
    const auto [compress, bzipCompress] =
        BestOf(rounds, [&] { fxc.CompressFiles({input}, archive, ""); },
               [&] { RunPeer({"bzip2", Format("-%d", level), "-c", input}, bz); });
    const auto [extract, bzipExtract] =
        BestOf(rounds, [&] { fxc.ExtractFiles(archive, out, nullptr, nullptr); },
               [&] { RunPeer({"bzip2", "-d", "-c", bz}, dir.file("peer.out")); });
    Check(ReadFileBytes(out + "/input.bin") == data, ".fxc round trip");
    const std::string suffix = Format(" %d MB (level %d, %d of %d cores)", megabytes, level, threads, cores);
    const TFxcPipelineShape shape = FxcExtractionShape(threads, data.size() / 100000 + 1, level);
    std::printf("# fxc extraction with %u threads asked: %u worker threads, %zu blocks in flight (%.0f MB budget)\n",
                threads, shape.Workers, shape.BlocksInFlight, static_cast<double>(kFxcExtractMemoryBudget) / (1 << 20));
    Line("fxc compress" + suffix, bytes, compress, "bzip2", bzipCompress);
    Line("fxc extract" + suffix, bytes, extract, "bzip2", bzipExtract);
  }

  // .7z and .zip against bsdtar writing the same file at the same level.
  const std::string small = dir.file("small.bin");
  const std::string smallData = data.substr(0, std::min(data.size(), archiveMegabytes * 1000000));
  WriteFileBytes(small, smallData);
  const double smallBytes = static_cast<double>(smallData.size());
  const int archiveLevel = THDBJclSevenZipCompressor::CompressionLevelForMemory(PhysicalMemoryMiB());
  THDBJcl7zCompressor sevenZip(false);
  THDBJclZipCompressor zip(false);
  struct ArchiveFormat {
    const char* ext;
    const char* bsdtarFormat;
    THDBJclSevenZipCompressor* compressor;
  } formats[] = {{".7z", "7zip", &sevenZip}, {".zip", "zip", &zip}};
  for (const ArchiveFormat& f : formats) {
    const std::string ours = dir.file(std::string("ours") + f.ext);
    const std::string peer = dir.file(std::string("peer") + f.ext);
    const std::string option = Format("%s:compression-level=%d", f.bsdtarFormat, archiveLevel);
    const auto [compress, peerCompress] = BestOf(
        rounds, [&] { f.compressor->CompressFiles({small}, ours, ""); },
        [&] {
          RunPeer({"bsdtar", "--format", f.bsdtarFormat, "--options", option, "-cf", peer, "-C", dir.path(),
                   "small.bin"});
        });
    const std::string peerOut = dir.file(std::string("peer-out") + f.ext);
    const std::string oursOut = dir.file(std::string("ours-out") + f.ext);
    RunPeer({"mkdir", "-p", peerOut});
    const auto [extract, peerExtract] =
        BestOf(rounds, [&] { f.compressor->ExtractFiles(ours, oursOut, nullptr, nullptr); },
               [&] { RunPeer({"bsdtar", "-xf", peer, "-C", peerOut}); });
    Check(ReadFileBytes(oursOut + "/small.bin") == smallData, std::string(f.ext) + " round trip");
    const std::string suffix = Format(" %d MB (level %d)", archiveMegabytes, archiveLevel);
    Line(std::string(f.ext + 1) + " compress" + suffix, smallBytes, compress, "bsdtar", peerCompress);
    Line(std::string(f.ext + 1) + " extract" + suffix, smallBytes, extract, "bsdtar", peerExtract);
  }
  return 0;
}
