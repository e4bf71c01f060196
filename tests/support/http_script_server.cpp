#include "tests/support/http_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ridola::test {
namespace {

// Waits for `events` on fd in short slices so that a stop is noticed.
bool WaitFor(int fd, short events, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, 20);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

bool SendAll(int fd, const std::string& bytes, const std::atomic<bool>& stop) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitFor(fd, POLLOUT, stop)) return false;
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpScriptServer::HttpScriptServer(std::vector<HttpScript> scripts) : scripts_(std::move(scripts)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("scripted HTTP server cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpScriptServer::~HttpScriptServer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string HttpScriptServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpScriptServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpScriptServer::WaitForReplies(int count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (replies_ < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void HttpScriptServer::Serve() {
  while (WaitFor(listener_, POLLIN, stop_)) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int index = connections_++;
    const HttpScript& script = scripts_.empty() ? HttpScript{} : scripts_[std::min<size_t>(index, scripts_.size() - 1)];
    Play(fd, script);
    ::close(fd);
  }
}

void HttpScriptServer::Play(int fd, const HttpScript& script) {
  std::string pending;  // bytes read beyond the last request
  for (const HttpStep& step : script) {
    switch (step.kind) {
      case HttpStep::Read: {
        for (;;) {
          auto end = pending.find("\r\n\r\n");
          if (end != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(pending.substr(0, end + 4));
            pending.erase(0, end + 4);
            break;
          }
          if (!WaitFor(fd, POLLIN, stop_)) return;
          char buffer[4096];
          ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) return;
          pending.append(buffer, static_cast<size_t>(n));
        }
        break;
      }
      case HttpStep::Send:
        if (!SendAll(fd, step.bytes, stop_)) return;
        ++replies_;
        break;
      case HttpStep::SendEndless:
        while (SendAll(fd, step.bytes, stop_)) endlessBytes_ += step.bytes.size();
        return;
      case HttpStep::HoldOpen:
        while (WaitFor(fd, POLLIN, stop_)) {
          char buffer[4096];
          if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
        }
        return;
      case HttpStep::Close:
        return;
      case HttpStep::Wait:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        break;
    }
  }
}

}  // namespace ridola::test
