/*
 * Opens a loopback TCP socket that listens but never accepts. It binds to port 0 so the kernel
 * picks a free port, then reads the chosen port back with getsockname.
 */
#include "tools/testsupport/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

TSilentListener::TSilentListener(bool nonBlocking) {
  fd_ = socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the zeroed address, so bind takes any free port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is saved before close can overwrite it.
    const std::string error = std::strerror(errno);
    close(fd_);
    throw std::runtime_error("loopback listener: " + error);
  }
  port_ = std::to_string(ntohs(address.sin_port));
}

TSilentListener::~TSilentListener() { close(fd_); }
