/*
 * Starts the Python update server as a child process and learns its port, and builds a throwaway
 * certificate authority and server certificate with openssl. TestCertificateAuthority runs three
 * openssl commands through RunProgram, each only after the one before it succeeded; the certFile
 * and keyFile it leaves are what UpdateServer takes. UpdateServer uses TLS exactly when certFile
 * is non-empty, reads the port from the script's first line of output, builds loopback URLs with
 * it and kills the script when destroyed.
 */
#include "updater/test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace {

// The pointers borrow argv's strings, so the result is valid only while argv lives; the trailing
// null ends the list as posix_spawn needs.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string ServerScript() { return std::string(VARNEX_SOURCE_DIR) + "/tools/updateserver/updateserver.py"; }

}  // namespace

// Finds the program on PATH and discards its stdout and stderr; true only when it was started and
// exited with 0.
bool RunProgram(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  std::vector<char*> args = ArgvOf(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // waitpid is retried until it succeeds.
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder, const std::string& name,
                                                   const std::vector<std::string>& hostNames) {
  caFile = folder + "/" + name + "-ca.pem";
  const std::string caKey = folder + "/" + name + "-ca.key";
  certFile = folder + "/" + name + "-server.pem";
  keyFile = folder + "/" + name + "-server.key";
  const std::string csr = folder + "/" + name + "-server.csr";
  const std::string ext = folder + "/" + name + "-server.ext";
  std::string san = "subjectAltName=";
  for (size_t i = 0; i < hostNames.size(); ++i) {
    const bool ip = hostNames[i].find_first_not_of("0123456789.:") == std::string::npos;
    san += (i ? "," : "") + std::string(ip ? "IP:" : "DNS:") + hostNames[i];
  }
  if (FILE* f = std::fopen(ext.c_str(), "w")) {
    std::fprintf(f, "%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", san.c_str());
    std::fclose(f);
  }
  // The self-signed CA may sign certificates; the server key's request is named after the first
  // host name, so at least one is needed, and the CA signs it with the extensions file.
  const bool ok =
      RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", caFile,
                  "-days", "2", "-subj", "/CN=" + name + " test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
      RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile, "-out", csr, "-subj",
                  "/CN=" + hostNames.front()}) &&
      RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
                  certFile, "-days", "2", "-extfile", ext});
  if (!ok) throw std::runtime_error("openssl could not make the test certificates");
}

UpdateServer::UpdateServer(const std::string& root, const std::string& certFile, const std::string& keyFile,
                           const std::string& logFile)
    : tls_(!certFile.empty()) {
  std::vector<std::string> argv = {"python3", ServerScript(), "--root", root, "--lifetime", "300"};
  if (tls_) argv.insert(argv.end(), {"--cert", certFile, "--key", keyFile});
  if (!logFile.empty()) argv.insert(argv.end(), {"--log", logFile});
  // The parent closes its write end right after the spawn, so fgets sees end of file, rather than
  // blocking, if the script dies without writing.
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args = ArgvOf(argv);
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the update server");
  }
  FILE* in = fdopen(out[0], "r");
  char line[64] = {};
  // The first line must read PORT <n>, so PORT 8443 gives port_ 8443; otherwise the script is
  // killed and reaped here, since a throwing constructor never reaches the destructor.
  if (!in || !std::fgets(line, sizeof line, in) || std::sscanf(line, "PORT %d", &port_) != 1) {
    if (in) std::fclose(in);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the update server did not report its port");
  }
  std::fclose(in);
}

UpdateServer::~UpdateServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string UpdateServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}
