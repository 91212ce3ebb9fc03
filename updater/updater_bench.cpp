// Benchmarks of renova's web client against curl, over loopback from nginx (the distribution's,
// started on free ports with a private configuration and stopped by its pid):
//   download_http, download_https: a 200 MB file through DownloadFileName (which fsyncs before
//     its rename) against "curl -o" of the same file followed by an fsync of it;
//   description_1mib: fetching and reading a 1 MiB update description (LoadUpdateJSONFromWeb)
//     against "curl -o /dev/null" of it;
//   renova_run: the whole renova program (description over https, question answered by played
//     input, the 200 MB installer downloaded and started) against the same curl as above;
//   renova_no_update: the whole program when the description offers nothing newer (start, the
//     one-second timer before the check, the fetch, the end) against curl fetching that
//     description: the fixed part of renova_run.
// Rounds are paired (ours, curl, ours, curl, ...); each line gives the medians and the median of
// the pairs' speed ratios (ours / curl, above 1 = faster) with their range. VARNEX_BENCH_PAIRS
// sets the number of pairs (default 5).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "updater/web_update.h"

// The process environment, which Spawn copies for each child.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Counted in decimal megabytes, matching the MB/s figures that Compare works out with 1e6.
constexpr size_t kInstallerBytes = 200 * 1000 * 1000;

// Starts a program found through PATH with this process's environment plus `extraEnv` appended.
// Its stdout and stderr go to /dev/null, so only the benchmark lines reach the output. It returns
// at once with the pid, which the caller must reap with Wait.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> env;
  for (std::string& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Reaps the child, retrying waitpid while it fails; returns the exit status, or -1 when the child
// ended by a signal.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
  if (Wait(Spawn(argv, extraEnv)) != 0) throw std::runtime_error(argv[0] + " failed");
}

// Gives curl's side the same flush to disk that DownloadFileName does, so both timings include it.
void FsyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("fsync " + path);
  ::close(fd);
}

// Binds port 0 on loopback so the kernel picks an unused port, reads that port back and closes the
// socket; nginx later binds the number itself.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(s);
  return ntohs(address.sin_port);
}

// Whether something listens on the loopback port; used to wait for nginx.
bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// nginx serving `root` over http and https (a self-signed certificate for 127.0.0.1).
class Nginx {
 public:
  Nginx(const std::string& prefix, const std::string& root, const std::string& cert, const std::string& key)
      : httpPort_(FreePort()), httpsPort_(FreePort()) {
    fs::create_directories(prefix + "/tmp");
    const std::string conf = prefix + "/nginx.conf";
    std::ofstream out(conf);
    // When nginx runs as root, its workers would otherwise switch to another user who cannot read
    // the owner-only temporary folder. "daemon off" keeps nginx in the foreground, so the spawned
    // pid is the master that the destructor signals. The temp paths keep every file under
    // `prefix`.
    out << (geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\n"
        << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << prefix << "/tmp/body;\n  proxy_temp_path " << prefix << "/tmp/proxy;\n"
        << "  fastcgi_temp_path " << prefix << "/tmp/fastcgi;\n  uwsgi_temp_path " << prefix << "/tmp/uwsgi;\n"
        << "  scgi_temp_path " << prefix << "/tmp/scgi;\n"
        << "  server { listen 127.0.0.1:" << httpPort_ << "; root " << root << "; }\n"
        << "  server { listen 127.0.0.1:" << httpsPort_ << " ssl; root " << root << ";\n"
        << "    ssl_certificate " << cert << ";\n    ssl_certificate_key " << key << "; }\n}\n";
    out.close();
    pid_ = Spawn({"nginx", "-p", prefix, "-c", conf, "-e", prefix + "/error.log"});
    // Polls every 10 ms, for up to about 5 s, until both ports accept connections.
    for (int i = 0; i < 500 && !(Accepts(httpPort_) && Accepts(httpsPort_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Accepts(httpPort_)) throw std::runtime_error("nginx did not start");
  }
  // SIGTERM makes nginx shut down; Wait then reaps it.
  ~Nginx() {
    ::kill(pid_, SIGTERM);
    Wait(pid_);
  }
  std::string url(bool https, const std::string& path) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(https ? httpsPort_ : httpPort_) +
           "/" + path;
  }

 private:
  int httpPort_, httpsPort_;
  pid_t pid_ = -1;
};

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The middle value, or the mean of the two middle ones: {3,1,2} gives 2, and {4,1,3,2} gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Paired rounds of two jobs moving `bytes`; prints the speeds and the median speed ratio.
void Compare(const char* name, size_t bytes, int pairs, const std::function<void()>& ours,
             const std::function<void()>& curl) {
  std::vector<double> oursSpeed, curlSpeed, ratios;
  for (int i = 0; i < pairs; ++i) {
    const double a = static_cast<double>(bytes) / 1e6 / Seconds(ours);
    const double b = static_cast<double>(bytes) / 1e6 / Seconds(curl);
    oursSpeed.push_back(a);
    curlSpeed.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf("bench %s: ours %.1f MB/s, curl %.1f MB/s, ratio %.3f (pairs %d, min %.3f, max %.3f)\n", name,
              Median(oursSpeed), Median(curlSpeed), Median(ratios), pairs,
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  std::fflush(stdout);
}

std::string Description(const std::string& installerURL, size_t copyrightBytes, const std::string& version = "3.0") {
  return "{\"copyright\":\"" + std::string(copyrightBytes, 'c') +
         "\",\"mxAuthor\":\"a\",\"mxDownload\":\"" + installerURL +
         "\",\"mxClientSideName\":\"setup.sh\",\"mxEmail\":\"e\",\"mxProduct\":\"Varnex\","
         "\"mxVersion\":\"" + version + "\",\"mxVersionDB\":\"3.0\"}";
}

}  // namespace

int main() {
  const char* pairsText = std::getenv("VARNEX_BENCH_PAIRS");
  // A text that is not a number reads as 0 and, like any count below 1, becomes 1.
  const int pairs = pairsText ? std::max(1, std::atoi(pairsText)) : 5;
  char pattern[] = "/tmp/varnex-updater-bench-XXXXXX";
  // mkdtemp replaces the X's and creates the folder accessible only to its owner.
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  try {
    fs::create_directories(dir + "/www");
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/run");
    fs::permissions(dir + "/run", fs::perms::owner_all);
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    {
      // A shell script the installer start can run at once, padded to its size.
      std::ofstream installer(dir + "/www/setup.sh", std::ios::binary);
      // The script exits before the padding, and the '#' turns the rest of its line into a
      // comment; the 1 MiB blocks then fill the file to exactly kInstallerBytes.
      const std::string head = "#!/bin/sh\nexit 0\n#";
      installer << head;
      std::string block(1 << 20, 'x');
      for (size_t left = kInstallerBytes - head.size(); left > 0;) {
        const size_t n = std::min(left, block.size());
        installer.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    Nginx nginx(dir + "/nginx", dir + "/www", cert, key);
    const std::string small = Description(nginx.url(true, "setup.sh"), 0);
    std::ofstream(dir + "/www/desc.json", std::ios::binary) << small;
    std::ofstream(dir + "/www/big.json", std::ios::binary)
        << Description(nginx.url(true, "setup.sh"), (1 << 20) - small.size());

    THWebUpdateJSON client;
    client.CABundle = cert;
    const std::string ours = dir + "/ours.bin", theirs = dir + "/curl.bin";
    for (const bool https : {false, true}) {
      const std::string url = nginx.url(https, "setup.sh");
      Compare(https ? "download_https" : "download_http", kInstallerBytes, pairs,
              [&] {
                fs::remove(ours);
                client.DownloadFileName(url, ours);
              },
              [&] {
                fs::remove(theirs);
                Run({"curl", "-sSf", "--cacert", cert, "-o", theirs, url});
                FsyncFile(theirs);
              });
    }
    fs::remove(ours);
    fs::remove(theirs);

    client.SetWebJSONFilename(nginx.url(false, "big.json"));
    // Four times as many pairs, because a 1 MiB fetch is short; its 1048576 bytes are still
    // counted in decimal MB.
    Compare("description_1mib", 1 << 20, pairs * 4, [&] { client.LoadUpdateJSONFromWeb(true); },
            [&] { Run({"curl", "-sSf", "-o", "/dev/null", nginx.url(false, "big.json")}); });

    const std::string renova = dir + "/bin/renova";
    // The rounds below look for the downloaded installer in a temp folder beside this copy, under
    // dir/bin.
    fs::copy_file(VARNEX_RENOVA, renova);
    const std::string answer = dir + "/answer.txt";
    // The played input for the update question: a click on btnOK.
    std::ofstream(answer) << "click btnOK\n";
    fs::permissions(answer, fs::perms::owner_read | fs::perms::owner_write);
    // Offscreen Qt needs no display; the other settings point renova at the test certificate, the
    // answer script and folders inside `dir`.
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "VARNEX_UI_SCRIPT=" + answer,
                                          "VARNEX_UPDATE_CA_BUNDLE=" + cert, "VARNEX_RUNTIME_DIR=" + dir + "/run",
                                          "VARNEX_REGISTRY_DIR=" + dir + "/reg"};
    Compare("renova_run", kInstallerBytes, pairs,
            [&] {
              fs::remove(dir + "/bin/temp/setup.sh");
              // Exit code 1 is what these rounds expect when renova offered the update and went on
              // with it; any other code stops the benchmark.
              if (Wait(Spawn({renova, "url=" + nginx.url(true, "desc.json"), "version=2.0", "force", "silent"}, env)) !=
                  1) {
                throw std::runtime_error("renova did not report the update");
              }
              if (!fs::exists(dir + "/bin/temp/setup.sh")) throw std::runtime_error("renova downloaded nothing");
            },
            [&] {
              fs::remove(theirs);
              Run({"curl", "-sSf", "--cacert", cert, "-o", theirs, nginx.url(true, "setup.sh")});
              FsyncFile(theirs);
            });
    // Offers 2.0, the same version renova is told it has, so the check finds nothing newer and
    // renova is expected to exit with 2.
    std::ofstream(dir + "/www/same.json", std::ios::binary) << Description(nginx.url(true, "setup.sh"), 0, "2.0");
    std::vector<double> oursTimes, curlTimes;
    for (int i = 0; i < pairs; ++i) {
      oursTimes.push_back(Seconds([&] {
        if (Wait(Spawn({renova, "url=" + nginx.url(true, "same.json"), "version=2.0", "force", "silent"}, env)) != 2) {
          throw std::runtime_error("renova found an update where there is none");
        }
      }));
      curlTimes.push_back(
          Seconds([&] { Run({"curl", "-sSf", "--cacert", cert, "-o", "/dev/null", nginx.url(true, "same.json")}); }));
    }
    // These are times, not speeds: here a ratio above 1 means renova took longer than curl.
    std::printf("bench renova_no_update: ours %.3f s, curl %.3f s, ratio %.1f (time, pairs %d)\n", Median(oursTimes),
                Median(curlTimes), Median(oursTimes) / Median(curlTimes), pairs);
  } catch (const std::exception& e) {
    // An Nginx that was fully constructed is destroyed during unwinding before this handler runs,
    // so nginx has stopped before its folder is removed.
    std::fprintf(stderr, "updater_bench: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
