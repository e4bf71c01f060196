#pragma once
// A peer on 127.0.0.1 for the session harnesses: every connection it accepts
// gets the fuzz input (at once, or after the client's request header), then
// its sending side is closed, and what the client sends is read and dropped
// until the client closes too. Connections are served side by side, as an
// FTP session's data connection runs beside its control connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace ridola::fuzz {

class PlayingServer {
 public:
  PlayingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(::listen(listener_, 16) == 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  uint16_t Port() const { return port_; }

  // Serves `answer` to every connection until Stop. `afterRequest`: first
  // read the client's request up to its empty line, as an HTTP server does.
  void Start(std::string answer, bool afterRequest) {
    answers_ = {std::move(answer)};  // outlive every connection: cleared only after Stop joined them
    pick_ = nullptr;
    Accept(afterRequest);
  }

  // As an HTTP server with several files: each connection gets the answer
  // that `pick` chooses (an index into `answers`) for the request header.
  void Start(std::vector<std::string> answers, std::function<std::size_t(const std::string& request)> pick) {
    answers_ = std::move(answers);
    pick_ = std::move(pick);
    Accept(true);
  }

  // Call once the client is gone: every connection has ended then.
  void Stop() {
    stop_ = true;
    // Wakes the accept with a connection of our own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    acceptor_.join();
    ::close(fd);
    for (std::thread& t : connections_) t.join();
    connections_.clear();
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  void Accept(bool afterRequest) {
    stop_ = false;
    acceptor_ = std::thread([this, afterRequest] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 || stop_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        connections_.emplace_back([this, fd, afterRequest] { Serve(fd, afterRequest); });
      }
    });
  }

  void Serve(int fd, bool afterRequest) const {
    char buffer[4096];
    std::string request;
    while (afterRequest && request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t index = pick_ ? pick_(request) : 0;
    const std::string& answer = answers_[index < answers_.size() ? index : answers_.size() - 1];
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::string> answers_;
  std::function<std::size_t(const std::string&)> pick_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor, then by Stop after it ended
};

// One round of a client-session harness: a `Client` (FTP or SMTP) pointed
// at the peer, which answers every connection with the input but its first
// byte (after `prepare`, if given, has fitted it to the peer's port);
// `session` gives the client the settings that first byte picks and runs
// it. A session that ends with an error has done its job: a finding is a
// crash, a sanitizer report or a hang.
template <typename Client>
void PlaySession(const uint8_t* data, std::size_t size,
                 const std::function<void(Client& client, uint8_t settings)>& session,
                 const std::function<std::string(std::string answer, uint16_t port)>& prepare = {}) {
  if (size == 0) return;
  static PlayingServer server;
  std::string answer(Bytes(data + 1, size - 1));
  server.Start(prepare ? prepare(std::move(answer), server.Port()) : std::move(answer), false);
  {
    Client client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetReadTimeout(2000);
    try {
      session(client, data[0]);
    } catch (const std::exception&) {
      // a failed session ends with its message
    }
  }  // the client is gone: its connections have ended
  server.Stop();
}

}  // namespace ridola::fuzz
