#include "update/http_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace ridola {

std::string HttpSocketErrorText(int code) {
  switch (code) {
    case 10048: return "Address already in use";
    case 10049: return "Cannot assign requested address";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10053: return "Software caused connection abort";
    case 10054: return "Connection reset by peer";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10065: return "No route to host";
    case 11001: return "Host not found";
    default: return "Not a WinSock error";
  }
}

int HttpSocketErrorFromErrno(int posixError) {
  switch (posixError) {
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return posixError;
  }
}

// Shared between the client and the worker thread; the thread keeps it alive
// after a cancel until getaddrinfo returns.
struct THttpSocket::Lookup {
  std::mutex mutex;
  bool done = false;
  int error = 0;
  uint32_t address = 0;
  int wake = -1;  // eventfd written when done
  ~Lookup() {
    if (wake >= 0) ::close(wake);
  }
};

int THttpSocket::DefaultResolver(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    if (result) ::freeaddrinfo(result);
    return http_socket_error::kHostNotFound;
  }
  address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return 0;
}

THttpSocket::THttpSocket() : resolver_(DefaultResolver) {}

THttpSocket::~THttpSocket() {
  CancelLookup();
  Abort();
}

int THttpSocket::StartLookup(const std::string& host) {
  CancelLookup();
  if (host.empty()) return http_socket_error::kHostNotFound;
  auto lookup = std::make_shared<Lookup>();
  lookup->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lookup->wake < 0) return HttpSocketErrorFromErrno(errno);
  try {
    std::thread([lookup, host, resolver = resolver_] {
      uint32_t address = 0;
      int error = resolver(host, address);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->done = true;
      lookup->error = error;
      lookup->address = address;
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(lookup->wake, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  lookup_ = std::move(lookup);
  return 0;
}

void THttpSocket::CancelLookup() { lookup_.reset(); }

int THttpSocket::Connect(uint32_t address, uint16_t port, const std::string& localAddress,
                         const std::string& tlsHost, const TNetTLSOptions& tlsOptions) {
  Abort();
  tlsHost_ = tlsHost;
  tlsOptions_ = tlsOptions;
  tlsFailure_.clear();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return HttpSocketErrorFromErrno(errno);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!localAddress.empty() && localAddress != "0.0.0.0") {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      int error = errno == 0 ? EADDRNOTAVAIL : errno;
      Abort();
      return HttpSocketErrorFromErrno(error);
    }
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = address;
  connecting_ = true;
  connectError_ = 0;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    // Reported like an attempt that failed later, as event-driven sockets do.
    connectError_ = HttpSocketErrorFromErrno(errno);
  }
  return 0;
}

ssize_t THttpSocket::RawReceive(char* buffer, std::size_t size, int& error) {
  error = 0;
  if (!tls_.Active()) {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) error = HttpSocketErrorFromErrno(errno);
      return -1;
    }
  }
  try {
    int code = 0;
    const int64_t n = tls_.Read(buffer, size, code);
    if (n < 0 && code != socket_error::kWouldBlock) error = code;
    return static_cast<ssize_t>(n);
  } catch (const ENetTLSError& e) {
    tlsFailure_ = e.what();
    error = http_socket_error::kTLSFailure;
    return -1;
  }
}

std::size_t THttpSocket::Receive(char* buffer, std::size_t size) {
  if (fd_ < 0 || !connected_ || peerClosed_) return 0;
  int error = 0;
  const ssize_t n = RawReceive(buffer, size, error);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n < 0 && error == 0) return 0;  // nothing waiting
  peerClosed_ = true;
  closeError_ = error;
  return 0;
}

void THttpSocket::Send(const std::string& bytes) {
  sendQueue_ += bytes;
  FlushSend();
}

void THttpSocket::FlushSend() {
  while (fd_ >= 0 && connected_ && !sendQueue_.empty()) {
    ssize_t n;
    int error = 0;
    if (tls_.Active()) {
      try {
        int code = 0;
        n = static_cast<ssize_t>(tls_.Write(sendQueue_.data(), sendQueue_.size(), code));
        if (n < 0 && code == socket_error::kWouldBlock) return;
        error = code;
      } catch (const ENetTLSError& e) {
        tlsFailure_ = e.what();
        n = -1;
        error = http_socket_error::kTLSFailure;
      }
    } else {
      n = ::send(fd_, sendQueue_.data(), sendQueue_.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) error = HttpSocketErrorFromErrno(errno);
    }
    if (n < 0) {
      peerClosed_ = true;
      closeError_ = error;
      sendQueue_.clear();
      return;
    }
    sendQueue_.erase(0, static_cast<std::size_t>(n));
  }
}

void THttpSocket::CloseGracefully() {
  if (fd_ >= 0) closePending_ = true;
}

void THttpSocket::Abort() {
  // The close notification, if the socket takes it at once; no waiting.
  tls_.Shutdown(0);
  tlsWant_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  connecting_ = connected_ = closePending_ = peerClosed_ = false;
  closeError_ = connectError_ = 0;
  sendQueue_.clear();
}

bool THttpSocket::Connected() {
  if (fd_ < 0 || !connected_ || peerClosed_ || closePending_) return false;
  char probe;
  ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  return true;
}

bool THttpSocket::Reusable() {
  if (fd_ < 0 || !connected_ || peerClosed_ || closePending_ || tls_.Buffered()) return false;
  char probe;
  ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void THttpSocket::FailConnect(int code) {
  Abort();
  if (OnConnected) OnConnected(code);
  if (OnClosed) OnClosed(code);
}

void THttpSocket::TcpConnected() {
  if (tlsHost_.empty()) {
    connected_ = true;
    if (OnConnected) OnConnected(0);
    return;
  }
  try {
    tls_.BeginConnect(fd_, tlsHost_, tlsOptions_);
  } catch (const ENetTLSError& e) {
    tlsFailure_ = e.what();
    return FailConnect(http_socket_error::kTLSFailure);
  }
  ContinueHandshake();
}

void THttpSocket::ContinueHandshake() {
  try {
    tlsWant_ = tls_.ContinueConnect();
  } catch (const ENetTLSError& e) {
    tlsFailure_ = e.what();
    return FailConnect(http_socket_error::kTLSFailure);
  } catch (const ENetSocketError& e) {
    tlsFailure_ = e.what();
    return FailConnect(http_socket_error::kTLSFailure);
  }
  if (tlsWant_ != 0) return;
  connected_ = true;
  if (OnConnected) OnConnected(0);
}

void THttpSocket::FinishClose(int error) {
  Abort();
  if (OnClosed) OnClosed(error);
}

void THttpSocket::Process(int timeoutMs) {
  if (closePending_) {
    FinishClose(0);
    return;
  }
  if (peerClosed_) {
    FinishClose(closeError_);
    return;
  }
  if (connecting_ && connectError_ != 0) {
    int error = connectError_;
    Abort();
    if (OnConnected) OnConnected(error);
    if (OnClosed) OnClosed(error);
    return;
  }
  pollfd fds[2];
  nfds_t count = 0;
  std::shared_ptr<Lookup> lookup = lookup_;
  if (lookup) fds[count++] = {lookup->wake, POLLIN, 0};
  const int socketIndex = fd_ >= 0 ? static_cast<int>(count) : -1;
  if (fd_ >= 0) {
    short events = POLLIN;
    if (connecting_ || !sendQueue_.empty()) events |= POLLOUT;
    if (tlsWant_ != 0) events = tlsWant_;
    fds[count++] = {fd_, events, 0};
  }
  // Bytes the TLS session already decrypted wait for no socket event.
  if (fd_ >= 0 && connected_ && tls_.Buffered()) timeoutMs = 0;
  if (count == 0) {
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return;
  }
  int ready = ::poll(fds, count, timeoutMs);
  if (ready < 0) return;
  if (ready == 0 && !(fd_ >= 0 && connected_ && tls_.Buffered())) return;

  if (lookup && fds[0].revents != 0) {
    int error = 0;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(lookup->mutex);
      done = lookup->done;
      error = lookup->error;
      address_ = lookup->address;
    }
    if (done && lookup_ == lookup) {
      lookup_.reset();
      if (OnLookupDone) OnLookupDone(error);
    }
    return;  // the handler may have changed everything
  }
  if (socketIndex < 0 || fd_ < 0) return;
  short revents = fds[socketIndex].revents;
  if (tlsWant_ != 0) {
    if (revents != 0) ContinueHandshake();
    return;
  }
  if (connecting_ && (revents & (POLLOUT | POLLERR | POLLHUP))) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    connecting_ = false;
    if (error != 0) return FailConnect(HttpSocketErrorFromErrno(error));
    TcpConnected();
    return;
  }
  if (!connected_) return;
  if (revents & POLLOUT) FlushSend();
  if ((revents & (POLLIN | POLLHUP | POLLERR)) || tls_.Buffered()) {
    if (OnDataAvailable) OnDataAvailable();
    // A handler that read nothing leaves the data waiting: drain it here so
    // that a closed peer is noticed and a busy socket cannot spin.
    if (fd_ >= 0 && connected_ && !peerClosed_ && (revents & (POLLHUP | POLLERR))) {
      char sink[4096];
      while (Receive(sink, sizeof sink) > 0) {
      }
    }
  }
  if (fd_ >= 0 && peerClosed_ && !closePending_) FinishClose(closeError_);
}

}  // namespace ridola
