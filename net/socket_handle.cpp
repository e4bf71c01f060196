#include "net/socket_handle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/text_encoding.h"
#include "net/net_exceptions.h"
#include "platform/pump.h"

namespace ridola {
namespace {

bool MakeAddress(const std::string& ip, uint16_t port, TNetIPVersion version, sockaddr_storage& out,
                 socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  if (version == Net_IPv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (ip.empty())
      a->sin6_addr = in6addr_any;
    else if (inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1)
      return false;
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (ip.empty())
      a->sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1)
      return false;
    length = sizeof(sockaddr_in);
  }
  return true;
}

void ReadAddress(const sockaddr_storage& a, std::string& ip, uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  }
  ip = text;
}

}  // namespace

bool IsIPv4Literal(const std::string& host) {
  int fields = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9') {
      value = value * 10 + (host[i] - '0');
      if (value > 255) return false;
      ++i;
    }
    if (i == start || i - start > 3) return false;
    ++fields;
    if (i == host.size()) return fields == 4;
    if (host[i] != '.' || fields == 4) return false;
    ++i;
  }
}

std::string ResolveHost(const std::string& host, TNetIPVersion version) {
  if (SameTextAscii(host, "localhost")) return version == Net_IPv6 ? "::1" : "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = version == Net_IPv6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    if (result) freeaddrinfo(result);
    RaiseSocketError(rc != 0 ? TranslateLookupError(rc) : socket_error::kHostNotFound);
  }
  sockaddr_storage storage{};
  std::memcpy(&storage, result->ai_addr, result->ai_addrlen);
  freeaddrinfo(result);
  std::string ip;
  uint16_t port = 0;
  ReadAddress(storage, ip, port);
  return ip;
}

void BindSocket(TNetSocketHandle& socket, const std::string& ip, uint16_t port, uint16_t rangeMin, uint16_t rangeMax) {
  const bool range = port == 0 && (rangeMin != 0 || rangeMax != 0);
  if (!range) {
    if (socket.TryBind(ip, port)) return;
    socket.CloseSocket();
    throw ENetCouldNotBindSocket("Could not bind socket. Address and port are already in use.");
  }
  const std::string span = "(" + std::to_string(rangeMin) + " - " + std::to_string(rangeMax) + ")";
  if (rangeMax < rangeMin) {
    socket.CloseSocket();
    throw ENetInvalidPortRange("Invalid Port Range " + span);
  }
  for (int p = rangeMax; p >= rangeMin; --p) {
    if (socket.TryBind(ip, static_cast<uint16_t>(p))) return;
  }
  socket.CloseSocket();
  throw ENetCanNotBindPortInRange("Can not bind in port range " + span);
}

bool PollPumping(int fd, short events, int32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kSlice = std::chrono::milliseconds(kPumpSliceMs);
  // When this thread last pumped here: replies that each come within a slice
  // (a whole conversation with a slow server) must not hold the pump back
  // either.
  thread_local Clock::time_point lastPump{};
  const auto deadline = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd p{fd, events, 0};
  for (;;) {
    auto now = Clock::now();
    // A look without a wait (whether bytes are there) never runs the pump.
    if (timeoutMs != 0 && now - lastPump >= kSlice) {
      Pump();
      lastPump = now = Clock::now();
    }
    const auto until = std::min(lastPump + kSlice, deadline);
    const int slice =
        until <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    const int rc = ::poll(&p, 1, slice);
    if (rc > 0) return true;
    if (rc < 0) {
      if (errno != EINTR) RaiseSocketError(TranslateErrno(errno));
      continue;
    }
    if (Clock::now() >= deadline) return false;
  }
}

TNetSocketHandle::~TNetSocketHandle() { CloseSocket(); }

void TNetSocketHandle::AllocateSocket(TNetIPVersion version, TNetSocketMode mode) {
  CloseSocket();
  const int type = SOCK_STREAM | SOCK_CLOEXEC | (mode == TNetSocketMode::NonBlocking ? SOCK_NONBLOCK : 0);
  const int fd = ::socket(version == Net_IPv6 ? AF_INET6 : AF_INET, type, 0);
  if (fd < 0) RaiseSocketError(TranslateErrno(errno));
  std::lock_guard lock(mutex_);
  fd_ = fd;
  version_ = version;
}

void TNetSocketHandle::Adopt(int fd, TNetIPVersion version) {
  CloseSocket();
  std::lock_guard lock(mutex_);
  fd_ = fd;
  version_ = version;
}

int TNetSocketHandle::Bind(const std::string& ip, uint16_t port) {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!MakeAddress(ip, port, version_, a, length)) return TranslateErrno(EADDRNOTAVAIL);
  return ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0 ? 0 : TranslateErrno(errno);
}

void TNetSocketHandle::SetReuseAddress(bool on) {
  int v = on ? 1 : 0;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

void TNetSocketHandle::SetNoDelay(bool on) {
  int v = on ? 1 : 0;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

void TNetSocketHandle::Connect(const std::string& ip, uint16_t port, int32_t timeoutMs) {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!MakeAddress(ip, port, version_, a, length)) RaiseSocketError(10049);
  // Non-blocking for the connect only, so that its wait can pump; the
  // transfers after it rely on blocking receives.
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    if (errno != EINPROGRESS) {
      const int e = errno;
      ::fcntl(fd_, F_SETFL, flags);
      RaiseSocketError(TranslateErrno(e));
    }
    // Without a limit of our own the system's ends the attempt (ETIMEDOUT),
    // as it ends a blocking connect.
    if (!PollPumping(fd_, POLLOUT, timeoutMs > 0 ? timeoutMs : -1)) {
      CloseSocket();
      throw ENetConnectTimeout("Connect timed out.");
    }
    const int error = ConnectResult();
    if (error != 0) {
      ::fcntl(fd_, F_SETFL, flags);
      RaiseSocketError(error);
    }
  }
  ::fcntl(fd_, F_SETFL, flags);
  UpdateBindingLocal();
  UpdateBindingPeer();
}

int TNetSocketHandle::StartConnect(const std::string& ip, uint16_t port) {
  sockaddr_storage a;
  socklen_t length = 0;
  if (!MakeAddress(ip, port, version_, a, length)) return TranslateErrno(EADDRNOTAVAIL);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0 || errno == EINPROGRESS) return 0;
  return TranslateErrno(errno);
}

int TNetSocketHandle::ConnectResult() const {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error == 0 ? 0 : TranslateErrno(error);
}

void TNetSocketHandle::Listen(int backlog) {
  if (::listen(fd_, backlog) != 0) RaiseSocketError(TranslateErrno(errno));
  UpdateBindingLocal();
}

int TNetSocketHandle::Accept(int& error) {
  int fd;
  do fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  error = fd < 0 ? TranslateErrno(errno) : 0;
  return fd;
}

bool TNetSocketHandle::Readable(int32_t timeoutMs) const { return PollPumping(fd_, POLLIN, timeoutMs); }

bool TNetSocketHandle::Writable(int32_t timeoutMs) const { return PollPumping(fd_, POLLOUT, timeoutMs); }

int64_t TNetSocketHandle::Send(const void* data, std::size_t length, int& error) {
  ssize_t n;
  do n = ::send(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  error = n < 0 ? TranslateErrno(errno) : 0;
  return n;
}

int64_t TNetSocketHandle::SendFile(int fileHandle, int64_t& offset, std::size_t length, int& error) {
  // sendfile has no flag for a single non-blocking call: the socket is made
  // non-blocking for the call only, as the reads rely on blocking receives.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = TranslateErrno(errno);
    return -1;
  }
  // Nor has it MSG_NOSIGNAL: a peer that has gone would end the program with
  // SIGPIPE. The signal is held back for the call and a SIGPIPE it caused is
  // taken off again, so the failure arrives as the error code like a send's.
  sigset_t pipe, previous, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  off_t at = static_cast<off_t>(offset);
  ssize_t n;
  do n = ::sendfile(fd_, fileHandle, &at, length);
  while (n < 0 && errno == EINTR);
  const int sendError = n < 0 ? errno : 0;
  // Not only a call that failed with EPIPE raises the signal: one cut short
  // by the peer's reset returns the bytes it sent and leaves it pending all
  // the same.
  sigpending(&pending);
  if (!alreadyPending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::fcntl(fd_, F_SETFL, flags);
  if (n < 0 && (sendError == EINVAL || sendError == ENOSYS || sendError == EOPNOTSUPP)) {
    error = 0;
    return kSendFileUnsupported;
  }
  error = n < 0 ? TranslateErrno(sendError) : 0;
  if (n > 0) offset = static_cast<int64_t>(at);
  return n;
}

int64_t TNetSocketHandle::Receive(void* data, std::size_t length, int& error) {
  ssize_t n;
  do n = ::recv(fd_, data, length, 0);
  while (n < 0 && errno == EINTR);
  error = n < 0 ? TranslateErrno(errno) : 0;
  return n;
}

int64_t TNetSocketHandle::Peek(void* data, std::size_t length, int& error) const {
  ssize_t n;
  do n = ::recv(fd_, data, length, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  error = n < 0 ? TranslateErrno(errno) : 0;
  return n;
}

void TNetSocketHandle::CloseSocket() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  ::close(fd_);
  fd_ = -1;
}

void TNetSocketHandle::UpdateBindingLocal() {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) ReadAddress(a, ip_, port_);
}

void TNetSocketHandle::UpdateBindingPeer() {
  sockaddr_storage a{};
  socklen_t length = sizeof a;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0) ReadAddress(a, peerIp_, peerPort_);
}

}  // namespace ridola
