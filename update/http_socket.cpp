/*
 * Runs the HTTP client's connection as a non-blocking socket driven entirely from Process(). A
 * name lookup runs on a detached worker thread and signals an eventfd when done. Connect starts a
 * TCP connect whose outcome Process picks up, followed by an optional TLS handshake that is
 * advanced one poll event at a time. After that come reads and queued writes. Closes that are
 * asked for, or noticed by Receive and FlushSend, are only flagged; Process turns them into
 * OnClosed, so handlers never see the socket vanish mid-call.
 */
#include "update/http_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace ridola {

// An empty text from the table yields the fixed fallback; otherwise only a single trailing full
// stop is removed.
std::string HttpSocketErrorText(int code) {
  std::string text = SocketErrorText(code);
  if (text.empty()) return "Not a WinSock error";
  if (text.back() == '.') text.pop_back();
  return text;
}

// Shared between the client and the worker thread; the thread keeps it alive
// after a cancel until getaddrinfo returns.
struct THttpSocket::Lookup {
  std::mutex mutex;
  // Set only by the worker, under the mutex, together with the three results below.
  bool done = false;
  int error = 0;
  // Network byte order, as written by the resolver.
  uint32_t address = 0;
  std::shared_ptr<const TNetTLSContext> tls;
  int wake = -1;  // eventfd written when done
  // Runs when the last owner, client or worker, lets go, so a cancelled lookup's thread still
  // writes to an open eventfd.
  ~Lookup() {
    if (wake >= 0) ::close(wake);
  }
};

// Resolves to text, then parses that back to a binary address; text that inet_pton rejects counts
// as host not found. ENetSocketError becomes the return code rather than leaving the worker
// thread.
int THttpSocket::DefaultResolver(const std::string& host, uint32_t& address) {
  try {
    const std::string ip = ResolveHost(host, Net_IPv4);
    in_addr parsed{};
    if (::inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return socket_error::kHostNotFound;
    address = parsed.s_addr;
    return 0;
  } catch (const ENetSocketError& e) {
    return e.LastError();
  }
}

// The resolver is copied into each lookup's thread when it starts, so SetResolver only affects
// later lookups.
THttpSocket::THttpSocket() : resolver_(DefaultResolver) {}

THttpSocket::~THttpSocket() {
  // Dropping the lookup first means no OnLookupDone can follow; the detached thread keeps its own
  // reference.
  CancelLookup();
  Abort();
}

int THttpSocket::StartLookup(const std::string& host, const TNetTLSOptions* tlsOptions) {
  CancelLookup();
  // A context from an earlier lookup must not be used in the handshake for a different host.
  tlsContext_.reset();
  if (host.empty()) return socket_error::kHostNotFound;
  auto lookup = std::make_shared<Lookup>();
  // Process polls this eventfd; the worker makes it readable by adding 1.
  lookup->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lookup->wake < 0) return TranslateErrno(errno);
  try {
    std::optional<TNetTLSOptions> tls;
    // Copied so the thread owns the options, independently of the caller's pointer.
    if (tlsOptions) tls = *tlsOptions;
    // The lambda captures the record by shared_ptr and everything else by value. The thread is
    // never joined, so completion is known only through the eventfd.
    std::thread([lookup, host, resolver = resolver_, tls] {
      uint32_t address = 0;
      int error = resolver(host, address);
      std::shared_ptr<const TNetTLSContext> context;
      // Only a successful lookup with TLS requested pays for building the context.
      if (error == 0 && tls) {
        try {
          context = std::make_shared<const TNetTLSContext>(*tls);
        } catch (const ENetTLSError&) {
          // The handshake tries again and reports it.
        }
      }
      ReleaseTLSThreadState();
      // All results are published under one lock, so Process copies a consistent set.
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->done = true;
      lookup->error = error;
      lookup->address = address;
      lookup->tls = std::move(context);
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(lookup->wake, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    // The std::thread constructor throws when it cannot start a thread. The local record is then
    // released, which closes its eventfd.
    return e.code().value();
  }
  // Stored only once the thread runs, so LookupPending() is true only for a lookup that can
  // finish.
  lookup_ = std::move(lookup);
  return 0;
}

void THttpSocket::CancelLookup() { lookup_.reset(); }

int THttpSocket::Connect(uint32_t address, uint16_t port, const std::string& localAddress, const std::string& tlsHost,
                         const TNetTLSOptions& tlsOptions) {
  // Any previous connection is dropped without a notice before the new socket is made.
  Abort();
  tlsHost_ = tlsHost;
  tlsOptions_ = tlsOptions;
  tlsFailure_.clear();
  try {
    socket_.AllocateSocket(Net_IPv4, TNetSocketMode::NonBlocking);
  } catch (const ENetSocketError& e) {
    return e.LastError();
  }
  socket_.SetNoDelay(true);
  // An empty local address or the any-address means no bind; a failed bind closes the new socket
  // again.
  if (!localAddress.empty() && localAddress != "0.0.0.0") {
    if (const int error = socket_.Bind(localAddress, 0); error != 0) {
      Abort();
      return error;
    }
  }
  char ip[INET_ADDRSTRLEN] = {};
  in_addr remote{};
  remote.s_addr = address;
  ::inet_ntop(AF_INET, &remote, ip, sizeof ip);
  connecting_ = true;
  // A connect that fails at once is reported like one that failed later, as
  // event-driven sockets do.
  connectError_ = socket_.StartConnect(ip, port);
  // Once the socket exists the call always returns 0; an immediate connect failure waits in
  // connectError_ for Process.
  return 0;
}

// A would-block read returns negative with `error` 0; a return of 0 is the peer's orderly close. A
// TLS exception becomes kTLSFailure, with its text kept.
ssize_t THttpSocket::RawReceive(char* buffer, std::size_t size, int& error) {
  error = 0;
  if (!tls_.Active()) {
    int code = 0;
    const int64_t n = socket_.Receive(buffer, size, code);
    if (n < 0 && code != socket_error::kWouldBlock) error = code;
    return static_cast<ssize_t>(n);
  }
  try {
    int code = 0;
    const int64_t n = tls_.Read(buffer, size, code);
    if (n < 0 && code != socket_error::kWouldBlock) error = code;
    return static_cast<ssize_t>(n);
  } catch (const ENetTLSError& e) {
    error = TLSBroken(e);
    return -1;
  }
}

// Returns 0 both when nothing is waiting and when the connection is over. In the second case
// peerClosed_ is set and closeError_ holds the cause (0 for an orderly close), which Process
// reports as OnClosed.
std::size_t THttpSocket::Receive(char* buffer, std::size_t size) {
  if (!IsOpen() || !connected_ || peerClosed_) return 0;
  int error = 0;
  const ssize_t n = RawReceive(buffer, size, error);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n < 0 && error == 0) return 0;  // nothing waiting
  peerClosed_ = true;
  closeError_ = error;
  return 0;
}

void THttpSocket::Send(const std::string& bytes) {
  // Bytes queued before the connection is up stay here until a later POLLOUT finds it connected.
  sendQueue_ += bytes;
  FlushSend();
}

// Writes until the queue is empty or the socket would block. A partial write erases only the sent
// prefix: with 10,000 bytes queued and 4,000 taken, the loop retries with the remaining 6,000. A
// failure drops the queue and marks the peer closed.
void THttpSocket::FlushSend() {
  while (IsOpen() && connected_ && !sendQueue_.empty()) {
    ssize_t n;
    int error = 0;
    if (tls_.Active()) {
      try {
        int code = 0;
        n = static_cast<ssize_t>(tls_.Write(sendQueue_.data(), sendQueue_.size(), code));
        if (n < 0 && code == socket_error::kWouldBlock) return;
        error = code;
      } catch (const ENetTLSError& e) {
        n = -1;
        error = TLSBroken(e);
      }
    } else {
      n = static_cast<ssize_t>(socket_.Send(sendQueue_.data(), sendQueue_.size(), error));
      if (n < 0 && error == socket_error::kWouldBlock) return;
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
  // Only sets the flag. The next Process call closes the socket and fires OnClosed(0); anything
  // still queued is dropped by Abort.
  if (IsOpen()) closePending_ = true;
}

// Fires no handler. The lookup and tlsFailure_ are left alone, so TLSFailure() is still readable
// after OnClosed.
void THttpSocket::Abort() {
  // The close notification, if the socket takes it at once; no waiting.
  tls_.Shutdown(0);
  tlsWant_ = 0;
  socket_.CloseSocket();
  connecting_ = connected_ = closePending_ = peerClosed_ = false;
  closeError_ = connectError_ = 0;
  sendQueue_.clear();
}

// Peeks one byte without consuming it: a waiting byte or would-block means alive, while 0 (orderly
// close) or any other error means gone.
bool THttpSocket::Connected() {
  if (!IsOpen() || !connected_ || peerClosed_ || closePending_) return false;
  char probe;
  int error = 0;
  const int64_t n = socket_.Peek(&probe, 1, error);
  return n > 0 || (n < 0 && error == socket_error::kWouldBlock);
}

// Stricter than Connected(): only would-block counts, so any waiting byte, including bytes TLS has
// already decrypted, rules out reuse.
bool THttpSocket::Reusable() {
  if (!IsOpen() || !connected_ || peerClosed_ || closePending_ || tls_.Buffered()) return false;
  char probe;
  int error = 0;
  return socket_.Peek(&probe, 1, error) < 0 && error == socket_error::kWouldBlock;
}

int THttpSocket::TLSBroken(const ENetException& error) {
  tlsFailure_ = error.what();
  return http_socket_error::kTLSFailure;
}

// Closes before the handlers run, so they find the socket already shut; both handlers get the same
// code.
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
    // Moved out, so a context serves one handshake only.
    const std::shared_ptr<const TNetTLSContext> context = std::move(tlsContext_);
    tls_.BeginConnect(socket_.Handle(), tlsHost_, tlsOptions_, nullptr, context.get());
  } catch (const ENetTLSError& e) {
    return FailConnect(TLSBroken(e));
  }
  ContinueHandshake();
}

void THttpSocket::ContinueHandshake() {
  try {
    // A nonzero result is the set of poll events the handshake waits for; Process polls for
    // exactly those and calls back here. Zero means the handshake is done.
    tlsWant_ = tls_.ContinueConnect();
  } catch (const ENetTLSError& e) {
    return FailConnect(TLSBroken(e));
  } catch (const ENetSocketError& e) {
    return FailConnect(TLSBroken(e));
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
  // Flags left by the previous call are handled before any polling: first a requested close, then
  // the peer's close, then an immediate connect failure.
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
  // The local copy keeps the record alive for this call even if a handler cancels the lookup.
  std::shared_ptr<Lookup> lookup = lookup_;
  if (lookup) fds[count++] = {lookup->wake, POLLIN, 0};
  // fds[0] is the eventfd while a lookup runs; otherwise it is the socket.
  const int socketIndex = IsOpen() ? static_cast<int>(count) : -1;
  if (IsOpen()) {
    short events = POLLIN;
    if (connecting_ || !sendQueue_.empty()) events |= POLLOUT;
    if (tlsWant_ != 0) events = tlsWant_;
    fds[count++] = {socket_.Handle(), events, 0};
  }
  // Bytes the TLS session already decrypted wait for no socket event.
  if (IsOpen() && connected_ && tls_.Buffered()) timeoutMs = 0;
  if (count == 0) {
    if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
    return;
  }
  int ready = ::poll(fds, count, timeoutMs);
  // A poll error delivers nothing; the next call simply tries again.
  if (ready < 0) return;
  if (ready == 0 && !(IsOpen() && connected_ && tls_.Buffered())) return;

  // The lookup takes precedence: socket events from the same poll are left for the next call.
  if (lookup && fds[0].revents != 0) {
    int error = 0;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(lookup->mutex);
      done = lookup->done;
      error = lookup->error;
      address_ = lookup->address;
      tlsContext_ = lookup->tls;
    }
    // lookup_ is cleared before the handler runs, so the handler can start another lookup.
    if (done && lookup_ == lookup) {
      lookup_.reset();
      if (OnLookupDone) OnLookupDone(error);
    }
    return;  // the handler may have changed everything
  }
  if (socketIndex < 0 || !IsOpen()) return;
  short revents = fds[socketIndex].revents;
  // While handshaking, any socket event only advances the handshake.
  if (tlsWant_ != 0) {
    if (revents != 0) ContinueHandshake();
    return;
  }
  // A finished connect shows up as writable, error or hangup; ConnectResult() gives the outcome.
  if (connecting_ && (revents & (POLLOUT | POLLERR | POLLHUP))) {
    const int error = socket_.ConnectResult();
    connecting_ = false;
    if (error != 0) return FailConnect(error);
    TcpConnected();
    return;
  }
  if (!connected_) return;
  if (revents & POLLOUT) FlushSend();
  // Also fires with no socket event when TLS holds decrypted bytes, which is why the timeout above
  // drops to 0.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) || tls_.Buffered()) {
    if (OnDataAvailable) OnDataAvailable();
    // A handler that read nothing leaves the data waiting: drain it here so
    // that a closed peer is noticed and a busy socket cannot spin.
    if (IsOpen() && connected_ && !peerClosed_ && (revents & (POLLHUP | POLLERR))) {
      char sink[4096];
      // Receive returns 0 once nothing is left or the peer has closed, and in the latter case it
      // sets peerClosed_.
      while (Receive(sink, sizeof sink) > 0) {
      }
    }
  }
  // A close noticed during this call is reported now. When CloseGracefully is pending as well, the
  // next call reports OnClosed(0) instead.
  if (IsOpen() && peerClosed_ && !closePending_) FinishClose(closeError_);
}

}  // namespace ridola
