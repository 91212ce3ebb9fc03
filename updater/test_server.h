#pragma once
// Test peers of the updater: the loopback HTTP(S) server of tools/updateserver as a child
// process, and a certificate authority made with the openssl tool for one test.

#include <sys/types.h>

#include <string>
#include <vector>

// Runs a program (argument vector, no shell) and waits; true when it exited with 0.
bool RunProgram(const std::vector<std::string>& argv);

// A CA and a server certificate it signed, in `folder`: ca.pem, server.pem, server.key.
// The server certificate names `hostNames` (DNS names or IP addresses) in its subjectAltName.
struct TestCertificateAuthority {
  TestCertificateAuthority(const std::string& folder, const std::string& name,
                           const std::vector<std::string>& hostNames);
  std::string caFile, certFile, keyFile;
};

class UpdateServer {
 public:
  // Serves `root` on a free loopback port; TLS when certFile is given. Requests are logged to
  // `logFile` when given.
  explicit UpdateServer(const std::string& root, const std::string& certFile = "", const std::string& keyFile = "",
                        const std::string& logFile = "");
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>/<path>"
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};
