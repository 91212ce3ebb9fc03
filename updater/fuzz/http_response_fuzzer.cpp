// libFuzzer target: the web update client's handling of what a server answers.
//
// Input: the first byte chooses the request (0: the update description, 1: the size by a HEAD
// request, 2: a download into a file); the rest is the whole answer, status line, headers and
// body as they come, written by a loopback server that then closes the connection. A redirect is
// followed only back to the same server (so the same answer comes again).
// Contract: every request ends; a failure is EHTTPError (EHTTPProtocolError with a status outside
// 2xx) or, for the description, the description's own errors (Exception). A description read
// answers whether it names an installer, and its installer address stands in the answer. A
// download that succeeds leaves the file of the size it answers and no temporary file beside it;
// one that fails leaves no file under the destination name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/temporary_file.h"
#include "tools/testsupport/fuzz_check.h"
#include "tools/testsupport/fuzz_scratch.h"
#include "updater/web_update.h"

namespace {

// Answers every connection with the current answer: reads the request head, writes the answer,
// closes.
class AnswerServer {
 public:
  AnswerServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    FUZZ_CHECK(listen(listen_, 64) == 0);
    std::thread([this] { Serve(); }).detach();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  void SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd waitFor{fd, POLLIN, 0};
        if (poll(&waitFor, 1, 2000) != 1) break;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      std::string answer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answer = answer_;
      }
      size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(fd, SHUT_WR);
      // Let the client read everything before the connection goes.
      while (recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      close(fd);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static AnswerServer server;
  static FuzzScratch scratch;
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  server.SetAnswer(answer);

  THWebUpdateJSON client;
  client.IdleTimeoutSeconds = 5;
  const std::string base = server.Base();
  client.OnRedirect = [&base](const std::string&, std::string& target, bool& handled) {
    handled = target.rfind(base, 0) == 0;
  };
  client.SetWebJSONFilename(base + "update.json");

  try {
    switch (data[0] % 3) {
      case 0: {
        const bool names = client.LoadUpdateJSONFromWeb(true);
        FUZZ_CHECK(names == !client.UpdateInfo().InstallURL.empty());
        break;
      }
      case 1:
        FUZZ_CHECK(client.GetURLFileSize(base + "setup.exe") >= -1);
        break;
      default: {
        scratch.Reset();
        const std::string dest = scratch.Inside() + "/setup.exe";
        bool done = false;
        try {
          const int64_t length = client.DownloadFileName(base + "setup.exe", dest);
          done = true;
          FUZZ_CHECK(static_cast<int64_t>(std::filesystem::file_size(dest)) == length);
          FUZZ_CHECK(!std::filesystem::exists(TemporaryStagingFolder(scratch.Inside())));
        } catch (const EHTTPError&) {
        }
        if (!done) FUZZ_CHECK(!std::filesystem::exists(dest));
        return 0;
      }
    }
  } catch (const EHTTPProtocolError& e) {
    FUZZ_CHECK(e.StatusCode() < 200 || e.StatusCode() >= 300);
  } catch (const EHTTPError&) {
  } catch (const Exception&) {
    FUZZ_CHECK(data[0] % 3 == 0);  // only the description has errors of its own
  }
  return 0;
}
