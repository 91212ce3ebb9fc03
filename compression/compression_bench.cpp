// Compression benchmark: the .fxc, .7z and .zip back-ends against the bzip2, lbzip2 and bsdtar
// commands on the same input in the same run. Each side runs as a process of its own (ours as a
// child of this program), in alternate rounds, VARNEX_BENCH_PAIRS pairs (default and least 5).
// One line per case, and for .fxc one more with the peak resident memory:
//   bench <case>: ours <x> MB/s, <peer> <y> MB/s, ratio <r> (min-max <a>-<b>)
// MB/s is input bytes (10^6) per second of wall time, the median of the rounds; the ratio is the
// median of the pairs' ratios. On all cores the .fxc peer is lbzip2 with as many threads as ours.
// Input sizes: VARNEX_BENCH_MB for .fxc (default 50), VARNEX_BENCH_ARCHIVE_MB for .7z/.zip
// (default 10: LZMA at level 7 runs at about 1 MB/s).

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "compression/standard_compressors.h"
#include "platform/base/format.h"
#include "tools/testsupport/temp_dir.h"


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

// One run of a command (no shell), its standard output into `outFile` when given: wall time and
// the peak resident memory of the process. Ours runs the same way, as a child of this program
// (the "--run" mode below), so both sides pay for a process start and are measured alike.
struct Run {
  double seconds = 0;
  double peakMB = 0;
};

Run RunCommand(const std::vector<std::string>& args, const std::string& outFile = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // fork, not posix_spawn: a child that shares this program's memory until its exec inherits
  // this program's peak as its own. This program keeps little memory, so what a forked child
  // carries over is a few MB.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!outFile.empty()) {
      const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "command failed: %s\n", args[0].c_str());
    std::exit(1);
  }
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// Whether two files hold the same bytes, compared by a command so that neither is read in here.
bool SameFiles(const std::string& a, const std::string& b) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("cmp", "cmp", "-s", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Ours and the peer in alternate rounds (ours, peer, ours, peer, ...), so that a change of the
// machine's load reaches both sides; each pair gives one ratio.
struct Pairs {
  std::vector<Run> ours, peer;
};

Pairs Alternate(int pairs, const std::function<Run()>& ours, const std::function<Run()>& peer) {
  Pairs result;
  for (int i = 0; i < pairs; ++i) {
    result.ours.push_back(ours());
    result.peer.push_back(peer());
  }
  return result;
}

// "bench <case>: ours X MB/s, <peer> Y MB/s, ratio R (min-max a-b)": speeds are the medians,
// the ratio the median of the pairs' ratios (above 1: ours is faster). With `memory`, a second
// line compares the peak resident memory (below 1: ours needs less).
void Report(const std::string& name, double bytes, const std::string& peerName, const Pairs& p, bool memory) {
  std::vector<double> ours, theirs, speed, ourMB, theirMB, mem;
  for (size_t i = 0; i < p.ours.size(); ++i) {
    ours.push_back(bytes / 1e6 / p.ours[i].seconds);
    theirs.push_back(bytes / 1e6 / p.peer[i].seconds);
    speed.push_back(p.peer[i].seconds / p.ours[i].seconds);
    ourMB.push_back(p.ours[i].peakMB);
    theirMB.push_back(p.peer[i].peakMB);
    mem.push_back(p.ours[i].peakMB / p.peer[i].peakMB);
  }
  std::printf("bench %s: ours %.1f MB/s, %s %.1f MB/s, ratio %.2f (min-max %.2f-%.2f)\n", name.c_str(), Median(ours),
              peerName.c_str(), Median(theirs), Median(speed), *std::min_element(speed.begin(), speed.end()),
              *std::max_element(speed.begin(), speed.end()));
  if (memory)
    std::printf("bench %s peak memory: ours %.0f MB, %s %.0f MB, ratio %.2f (min-max %.2f-%.2f)\n", name.c_str(),
                Median(ourMB), peerName.c_str(), Median(theirMB), Median(mem), *std::min_element(mem.begin(), mem.end()),
                *std::max_element(mem.begin(), mem.end()));
  std::fflush(stdout);
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark check failed: %s\n", what.c_str());
    std::exit(1);
  }
}

size_t SettingOr(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? static_cast<size_t>(std::atoi(text)) : fallback;
}

// The child side of a measurement: one operation of ours, in a process of its own.
//   --run <ext> compress <threads> <input file> <archive>
//   --run <ext> extract <threads> <archive> <destination folder>
int RunOurs(char** argv) {
  const std::string ext = argv[2], operation = argv[3];
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[4]));
  IHDBCompressorPtr compressor(THDBCompressor::CreateCompressorForExt(ext, true));
  if (auto* fxc = dynamic_cast<TFBDBFlexCompressor*>(compressor.get())) fxc->FlexCompress().SetThreads(threads);
  if (operation == "compress") compressor->CompressFiles({argv[5]}, argv[6], "");
  else compressor->ExtractFiles(argv[5], argv[6], nullptr, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterStandardCompressors();
  if (argc == 7 && std::string(argv[1]) == "--run") return RunOurs(argv);
  const std::string self = argv[0];
  const size_t megabytes = SettingOr("VARNEX_BENCH_MB", 50);
  const size_t archiveMegabytes = SettingOr("VARNEX_BENCH_ARCHIVE_MB", 10);
  const int pairs = static_cast<int>(std::max<size_t>(5, SettingOr("VARNEX_BENCH_PAIRS", 5)));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  TempDir dir;
  const std::string input = dir.file("input.bin");
  const std::string small = dir.file("small.bin");
  double bytes = 0, smallBytes = 0;
  {
    const std::string data = MixedInput(megabytes * 1000000);
    WriteFileBytes(input, data);
    const std::string smallData = data.substr(0, std::min(data.size(), archiveMegabytes * 1000000));
    WriteFileBytes(small, smallData);
    bytes = static_cast<double>(data.size());
    smallBytes = static_cast<double>(smallData.size());
  }  // freed: the children's peak memory must not carry ours (see RunCommand)
  std::string load = ReadFileBytes("/proc/loadavg");
  load = load.substr(0, load.find(' '));
  std::printf("cores: %u (load average %s); .fxc input %zu MB, .7z/.zip input %zu MB, mixed text and binary; "
              "%d pairs, wall time of a process each side\n",
              cores, load.c_str(), megabytes, archiveMegabytes, pairs);

  // .fxc against bzip2 at the same level on one core, and against lbzip2 with as many threads
  // as ours on all cores.
  const int level = TFBDBFlexCompressor::CompressionModeForMemory(PhysicalMemoryMiB());
  const std::string bz = dir.file("input.bz2");
  const std::string archive = dir.file("input.fxc");
  const std::string out = dir.file("fxc-out");
  for (unsigned threads : {1u, cores}) {
    const std::string t = std::to_string(threads);
    const bool allCores = threads > 1;
    const std::string peer = allCores ? "lbzip2" : "bzip2";
    std::vector<std::string> peerCompress = {peer, Format("-%d", level), "-c", input};
    std::vector<std::string> peerExtract = {peer, "-d", "-c", bz};
    if (allCores) {
      peerCompress.insert(peerCompress.begin() + 1, {"-n", t});
      peerExtract.insert(peerExtract.begin() + 1, {"-n", t});
    }
    const Pairs compress = Alternate(
        pairs, [&] { return RunCommand({self, "--run", ".fxc", "compress", t, input, archive}); },
        [&] { return RunCommand(peerCompress, bz); });
    const Pairs extract = Alternate(
        pairs, [&] { return RunCommand({self, "--run", ".fxc", "extract", t, archive, out}); },
        [&] { return RunCommand(peerExtract, dir.file("peer.out")); });
    Check(SameFiles(out + "/input.bin", input), ".fxc round trip");
    Check(SameFiles(dir.file("peer.out"), input), peer + " round trip");
    const std::string suffix = Format(" %d MB (level %d, %d of %d cores)", megabytes, level, threads, cores);
    const TFxcPipelineShape shape = FxcExtractionShape(threads, static_cast<uint64_t>(bytes) / 100000 + 1, level);
    std::printf("# fxc extraction with %u threads asked: %u worker threads, %zu blocks in flight (%.0f MB budget)\n",
                threads, shape.Workers, shape.BlocksInFlight, static_cast<double>(kFxcExtractMemoryBudget) / (1 << 20));
    Report("fxc compress" + suffix, bytes, peer, compress, true);
    Report("fxc extract" + suffix, bytes, peer, extract, true);
  }

  // .7z and .zip against bsdtar writing the same file at the same level.
  const int archiveLevel = THDBJclSevenZipCompressor::CompressionLevelForMemory(PhysicalMemoryMiB());
  struct ArchiveFormat {
    const char* ext;
    const char* bsdtarFormat;
  } formats[] = {{".7z", "7zip"}, {".zip", "zip"}};
  for (const ArchiveFormat& f : formats) {
    const std::string ours = dir.file(std::string("ours") + f.ext);
    const std::string peer = dir.file(std::string("peer") + f.ext);
    const std::string option = Format("%s:compression-level=%d", f.bsdtarFormat, archiveLevel);
    const Pairs compress = Alternate(
        pairs, [&] { return RunCommand({self, "--run", f.ext, "compress", "1", small, ours}); },
        [&] {
          return RunCommand({"bsdtar", "--format", f.bsdtarFormat, "--options", option, "-cf", peer, "-C",
                             dir.path(), "small.bin"});
        });
    const std::string peerOut = dir.file(std::string("peer-out") + f.ext);
    const std::string oursOut = dir.file(std::string("ours-out") + f.ext);
    RunCommand({"mkdir", "-p", peerOut});
    const Pairs extract = Alternate(
        pairs, [&] { return RunCommand({self, "--run", f.ext, "extract", "1", ours, oursOut}); },
        [&] { return RunCommand({"bsdtar", "-xf", peer, "-C", peerOut}); });
    Check(SameFiles(oursOut + "/small.bin", small), std::string(f.ext) + " round trip");
    const std::string suffix = Format(" %d MB (level %d)", archiveMegabytes, archiveLevel);
    Report(std::string(f.ext + 1) + " compress" + suffix, smallBytes, "bsdtar", compress, false);
    Report(std::string(f.ext + 1) + " extract" + suffix, smallBytes, "bsdtar", extract, false);
  }
  return 0;
}
