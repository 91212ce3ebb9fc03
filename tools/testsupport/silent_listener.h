#pragma once
// A TCP listener on a free loopback port that nobody serves: the kernel completes a client's
// handshake, and nothing is ever sent back (a server that took the connection and does not
// answer). The listening socket is closed with the object.
#include <string>

class TSilentListener {
 public:
  // Throws std::runtime_error naming the call that failed.
  explicit TSilentListener(bool nonBlocking = false);
  ~TSilentListener();
  TSilentListener(const TSilentListener&) = delete;
  TSilentListener& operator=(const TSilentListener&) = delete;

  int Fd() const { return fd_; }
  std::string Port() const { return port_; }

 private:
  int fd_ = -1;
  std::string port_;
};
