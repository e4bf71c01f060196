#include "net/tls_session.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "net/socket_handle.h"

namespace ridola {
namespace {

using Clock = std::chrono::steady_clock;

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using CtxPtr = std::shared_ptr<SSL_CTX>;

// The oldest error OpenSSL queued for this thread, as text; clears the queue.
std::string TakeOpenSSLError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the connection was closed during the handshake";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "error " + std::to_string(code);
}

// Milliseconds left until `deadline`, or -1 for no limit.
int RemainingMs(int32_t timeoutMs, Clock::time_point start) {
  if (timeoutMs < 0) return -1;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// A wait of the handshake, of a record or of the close: the window's events
// keep running meanwhile.
bool PollFor(int fd, short events, int waitMs) { return PollPumping(fd, events, waitMs); }

std::string HexFingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!X509_digest(certificate, EVP_sha256(), digest, &length)) return {};
  std::string text;
  char pair[4];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, i + 1 < length ? "%02X:" : "%02X", digest[i]);
    text += pair;
  }
  return text;
}

std::string VerifyFailure(long result, const std::string& host) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return "it has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "it is not valid yet";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "it is self-signed and not trusted";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "it was issued by an unknown authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "it is made out to another name than " + host;
    default: return X509_verify_cert_error_string(result);
  }
}

// The socket under TLS: send without SIGPIPE (a peer gone mid-write must
// fail the write, not end the program) and never block; a blocked call asks
// OpenSSL to retry, and the caller waits with its own bound.
int SocketWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do
    n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(length),
               MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

// The first bytes the peer sends are kept (in the string the BIO's extra
// data points at): a failed handshake's message says what came instead.
constexpr std::size_t kHeardBytes = 64;

int HeardIndex() {
  static const int index = BIO_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int SocketRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do n = ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(length), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  auto* heard = static_cast<std::string*>(BIO_get_ex_data(bio, HeardIndex()));
  if (n > 0 && heard && heard->size() < kHeardBytes)
    heard->append(data, std::min(static_cast<std::size_t>(n), kHeardBytes - heard->size()));
  return static_cast<int>(n);
}

// A socket BIO with the two calls above; the rest (fd get/set, flush) is the
// stock socket BIO's.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "ridola socket");
    const BIO_METHOD* stock = BIO_s_socket();
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_puts(m, BIO_meth_get_puts(stock));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(stock));
    BIO_meth_set_create(m, BIO_meth_get_create(stock));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(stock));
    return m;
  }();
  return method;
}

bool IsIPLiteral(const std::string& host) { return IsIPv4Literal(host) || host.find(':') != std::string::npos; }

// Whether `bytes` may start a TLS record: a record type TLS knows (change
// cipher spec, alert, handshake, data, heartbeat), then major version 3.
bool StartsLikeTLS(const std::string& bytes) {
  const auto type = static_cast<unsigned char>(bytes[0]);
  return type >= 20 && type <= 24 && (bytes.size() < 2 || bytes[1] == 3);
}

// What a peer that does not speak TLS sent: its first line when it is plain
// text (printable characters only: the message is one line), else its first
// bytes in hex.
std::string NotTLS(const std::string& heard) {
  const std::size_t end = std::min(heard.find_first_of("\r\n"), heard.size());
  bool text = end > 0;
  for (std::size_t i = 0; i < heard.size() && text; ++i) {
    const auto c = static_cast<unsigned char>(heard[i]);
    text = (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n';
  }
  if (text) return "the server answered in plain text, not TLS: \"" + heard.substr(0, end) + "\"";
  std::string hex;
  char pair[4];
  for (std::size_t i = 0; i < heard.size() && i < 8; ++i) {
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", static_cast<unsigned char>(heard[i]));
    hex += pair;
  }
  return "the server's answer is not TLS (it begins " + hex + ")";
}

}  // namespace

std::string NormaliseFingerprint(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    digits += c;
  }
  return digits.size() == 64 ? digits : std::string();
}

struct TNetTLSSession::State {
  CtxPtr ctx;
  SSL* ssl = nullptr;
  int fd = -1;
  short want = POLLIN;  // what the last blocked call waits for
  std::string failure;  // a broken session keeps failing with its first reason
  std::string host;     // the name the certificate must carry
  TNetTLSOptions options;
  std::string heard;  // the peer's first bytes
  int alert = -1;     // the alert the peer sent during the handshake, if any
  ~State() {
    if (ssl) SSL_free(ssl);
  }
  // Turns a failed call's outcome into a wait (10035) or an error.
  int64_t Blocked(int rc, int& error) {
    switch (SSL_get_error(ssl, rc)) {
      case SSL_ERROR_WANT_READ:
        want = POLLIN;
        error = socket_error::kWouldBlock;
        return -1;
      case SSL_ERROR_WANT_WRITE:
        want = POLLOUT;
        error = socket_error::kWouldBlock;
        return -1;
      case SSL_ERROR_ZERO_RETURN: return 0;
      case SSL_ERROR_SYSCALL:
        if (errno != 0 && ERR_peek_error() == 0) {
          error = TranslateErrno(errno);
          return -1;
        }
        [[fallthrough]];
      default: failure = "TLS connection failed: " + TakeOpenSSLError() + "."; throw ENetTLSError(failure);
    }
  }
};

TNetTLSSession::TNetTLSSession() = default;
TNetTLSSession::~TNetTLSSession() = default;

bool TNetTLSSession::Active() const { return state_ && state_->ssl; }

void TNetTLSSession::Connect(int fd, const std::string& host, const TNetTLSOptions& options, int32_t timeoutMs,
                             const TNetTLSSession* resumeFrom) {
  BeginConnect(fd, host, options, resumeFrom);
  const auto start = Clock::now();
  for (;;) {
    const short events = ContinueConnect();
    if (events == 0) return;
    if (!PollFor(fd, events, RemainingMs(timeoutMs <= 0 ? -1 : timeoutMs, start))) {
      pending_.reset();
      throw ENetTLSError("TLS handshake with " + host + " timed out.");
    }
  }
}

namespace {

CtxPtr MakeClientContext(const TNetTLSOptions& options) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()), CtxFree());
  if (!ctx) throw ENetTLSError("TLS is not available: " + TakeOpenSSLError() + ".");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx.get());
  if (!options.TrustFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), options.TrustFile.c_str(), nullptr) != 1) {
    throw ENetTLSError("Trusted certificates could not be read from " + options.TrustFile + ".");
  }
  return ctx;
}

}  // namespace

TNetTLSContext::TNetTLSContext(const TNetTLSOptions& options) : ctx_(MakeClientContext(options)) {}

void ReleaseTLSThreadState() { OPENSSL_thread_stop(); }

void TNetTLSSession::BeginConnect(int fd, const std::string& host, const TNetTLSOptions& options,
                                  const TNetTLSSession* resumeFrom, const TNetTLSContext* context) {
  ERR_clear_error();
  state_.reset();
  pending_.reset();
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->host = host;
  state->options = options;
  if (resumeFrom && resumeFrom->Active()) {
    state->ctx = resumeFrom->state_->ctx;
  } else if (context) {
    state->ctx = context->ctx_;
  } else {
    state->ctx = MakeClientContext(options);
  }
  state->ssl = SSL_new(state->ctx.get());
  if (!state->ssl) throw ENetTLSError("TLS is not available: " + TakeOpenSSLError() + ".");
  SSL_set_mode(state->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_set_app_data(state->ssl, state.get());
  SSL_set_info_callback(state->ssl, [](const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT) static_cast<State*>(SSL_get_app_data(ssl))->alert = value;
  });
  // The check is ours after the handshake (to name what was wrong and to
  // honour a pinned fingerprint); OpenSSL still records its verdict.
  SSL_set_verify(state->ssl, SSL_VERIFY_NONE, nullptr);
  if (IsIPLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(state->ssl, host.c_str());
    SSL_set1_host(state->ssl, host.c_str());
  }
  if (resumeFrom && resumeFrom->Active()) {
    if (SSL_SESSION* session = SSL_get1_session(resumeFrom->state_->ssl)) {
      SSL_set_session(state->ssl, session);
      SSL_SESSION_free(session);
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  BIO* bio = BIO_new(SocketMethod());
  if (!bio) throw ENetTLSError("TLS is not available: " + TakeOpenSSLError() + ".");
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  BIO_set_ex_data(bio, HeardIndex(), &state->heard);
  SSL_set_bio(state->ssl, bio, bio);
  pending_ = std::move(state);
}

short TNetTLSSession::ContinueConnect() {
  if (!pending_) throw ENetTLSError("No TLS handshake is under way.");
  State& state = *pending_;
  // A copy: a failure frees the pending state before its message is made.
  const std::string host = state.host;
  ERR_clear_error();
  const int rc = SSL_connect(state.ssl);
  if (rc != 1) {
    switch (SSL_get_error(state.ssl, rc)) {
      case SSL_ERROR_WANT_READ: return POLLIN;
      case SSL_ERROR_WANT_WRITE: return POLLOUT;
      default: {
        const bool cutOff = ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        std::string reason = TakeOpenSSLError();
        if (state.alert >= 0) {
          std::string alert = SSL_alert_desc_string_long(state.alert);
          std::replace(alert.begin(), alert.end(), '_', ' ');
          reason = "the server sent the TLS alert \"" + alert + "\"";
        } else if (!state.heard.empty() && !StartsLikeTLS(state.heard)) {
          // OpenSSL stopped after a record header; the rest of a line the
          // peer sent is there already, and the connection is done with.
          char more[kHeardBytes];
          const ssize_t n = ::recv(state.fd, more, kHeardBytes - state.heard.size(), MSG_DONTWAIT);
          if (n > 0) state.heard.append(more, static_cast<std::size_t>(n));
          reason = NotTLS(state.heard);
        } else if (cutOff) {
          reason = "the connection was closed during the handshake";
        }
        pending_.reset();
        throw ENetTLSError("TLS handshake with " + host + " failed: " + reason + ".");
      }
    }
  }
  std::unique_ptr<State> done = std::move(pending_);
  X509* certificate = SSL_get1_peer_certificate(done->ssl);
  if (!certificate) throw ENetTLSError("The server " + host + " sent no certificate.");
  const std::string fingerprint = HexFingerprint(certificate);
  X509_free(certificate);
  const std::string shown = " SHA-256 fingerprint: " + fingerprint;
  const TNetTLSOptions& options = done->options;
  const std::string pin = NormaliseFingerprint(options.PinnedFingerprint);
  if (!options.PinnedFingerprint.empty()) {
    if (pin.empty())
      throw ENetTLSError("The pinned fingerprint \"" + options.PinnedFingerprint + "\" is not a SHA-256 fingerprint.");
    if (pin != NormaliseFingerprint(fingerprint)) {
      throw ENetTLSError("The certificate of " + host + " was refused: it is not the pinned certificate." + shown);
    }
  } else if (options.VerifyPeer) {
    const long result = SSL_get_verify_result(done->ssl);
    if (result != X509_V_OK) {
      throw ENetTLSError("The certificate of " + host + " was refused: " + VerifyFailure(result, host) + "." + shown);
    }
  }
  fingerprint_ = fingerprint;
  state_ = std::move(done);
  return 0;
}

int64_t TNetTLSSession::Read(void* buffer, std::size_t length, int& error) {
  if (!state_->failure.empty()) throw ENetTLSError(state_->failure);
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  const int rc = SSL_read_ex(state_->ssl, buffer, length, &n);
  if (rc == 1) return static_cast<int64_t>(n);
  return state_->Blocked(rc, error);
}

int64_t TNetTLSSession::Write(const void* data, std::size_t length, int& error) {
  if (!state_->failure.empty()) throw ENetTLSError(state_->failure);
  ERR_clear_error();
  errno = 0;
  std::size_t n = 0;
  const int rc = SSL_write_ex(state_->ssl, data, length, &n);
  if (rc == 1) return static_cast<int64_t>(n);
  const int64_t result = state_->Blocked(rc, error);
  if (result == 0) {
    error = socket_error::kShutdown;
    return -1;
  }
  return result;
}

bool TNetTLSSession::WaitReadable(int32_t timeoutMs) {
  if (!state_->failure.empty() || SSL_pending(state_->ssl) > 0) return true;
  const auto start = Clock::now();
  for (;;) {
    ERR_clear_error();
    errno = 0;
    char probe;
    std::size_t n = 0;
    // A peek takes in whole records (and handshake messages such as session
    // tickets, which carry no bytes), so readable means bytes or the end.
    const int rc = SSL_peek_ex(state_->ssl, &probe, 1, &n);
    if (rc == 1) return true;
    int error = 0;
    try {
      if (state_->Blocked(rc, error) >= 0 || error != socket_error::kWouldBlock) return true;
    } catch (const ENetTLSError&) {
      return true;  // Read raises it
    }
    if (!PollFor(state_->fd, state_->want, RemainingMs(timeoutMs, start))) return false;
  }
}

bool TNetTLSSession::WaitWritable(int32_t timeoutMs) { return PollFor(state_->fd, state_->want, timeoutMs); }

void TNetTLSSession::Shutdown(int32_t timeoutMs) {
  pending_.reset();
  if (!Active()) return;
  if (state_->failure.empty()) {
    ERR_clear_error();
    const auto start = Clock::now();
    int rc = SSL_shutdown(state_->ssl);
    char scratch[16384];
    while (rc == 0 && timeoutMs != 0) {
      ERR_clear_error();
      std::size_t n = 0;
      const int read = SSL_read_ex(state_->ssl, scratch, sizeof scratch, &n);
      if (read == 1) continue;
      const int error = SSL_get_error(state_->ssl, read);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
      try {
        if (!PollFor(state_->fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, RemainingMs(timeoutMs, start))) break;
      } catch (const ENetSocketError&) {
        break;
      }
    }
  }
  ERR_clear_error();
  state_.reset();
}

bool TNetTLSSession::Buffered() const { return Active() && SSL_pending(state_->ssl) > 0; }

bool TNetTLSSession::SessionReused() const { return Active() && SSL_session_reused(state_->ssl) == 1; }

std::string TNetTLSSession::Protocol() const { return Active() ? SSL_get_version(state_->ssl) : ""; }

}  // namespace ridola
