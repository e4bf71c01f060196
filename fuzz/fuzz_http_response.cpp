// The HTTP client reading an answer of any bytes: status line, header,
// chunked or sized body, relocations. A small server on 127.0.0.1 plays the
// input to every connection the client makes, then closes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fuzz/fuzz_check.h"
#include "update/http_client.h"

namespace {

class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(::listen(listener_, 16) == 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  uint16_t Port() const { return port_; }

  // Answers connections with `answer` until Stop.
  void Start(std::string answer) {
    stop_ = false;
    thread_ = std::thread([this, answer = std::move(answer)] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || stop_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        // The request, up to its empty line (or what the client sent).
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
      }
    });
  }
  void Stop() {
    stop_ = true;
    // Wakes the accept with a connection of our own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    thread_.join();
    ::close(fd);
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  static Server server;
  const std::string answer(fuzz::Bytes(data, size));
  server.Start(answer);
  {
    THttpClient client;
    // Only the loopback address resolves: relocations elsewhere fail at once.
    client.SetResolver([](const std::string& host, uint32_t& out) {
      if (host != "127.0.0.1") return 11001;
      out = htonl(INADDR_LOOPBACK);
      return 0;
    });
    client.URL = "http://127.0.0.1:" + std::to_string(server.Port()) + "/start";
    client.SetRequestVer(size % 2 ? "1.1" : "1.0");
    client.MaxBodySize = 64 * 1024;
    TMemoryReceiveStream body;
    client.SetReceiveStream(&body);
    try {
      client.Get();
    } catch (const EHttpException& e) {
      FUZZ_CHECK(e.ErrorCode == client.StatusCode());
    }
    FUZZ_CHECK(client.State() == httpReady);
    FUZZ_CHECK(body.Size() <= client.MaxBodySize);
    FUZZ_CHECK(body.Size() <= static_cast<int64_t>(answer.size()));
    FUZZ_CHECK(client.ReasonPhrase().find_first_of("\r\n") == std::string::npos);
    client.SetReceiveStream(nullptr);
  }
  server.Stop();
  return 0;
}
