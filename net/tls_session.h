#pragma once
// TLS over one connected socket: the handshake, the certificate check and
// record I/O, all through OpenSSL. Nothing here knows a protocol; the I/O
// handler puts this under its line and stream reading when a client asks.
// The socket is switched to non-blocking; every wait on the peer is bounded
// by the time-out the caller gives.
#include <cstdint>
#include <memory>
#include <string>

#include "net/net_exceptions.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace ridola {

// A refused certificate, a failed handshake or a broken TLS record.
class ENetTLSError : public ENetException {
 public:
  using ENetException::ENetException;
};

struct TNetTLSOptions {
  // Check the certificate against the trusted store and the host name.
  bool VerifyPeer = true;
  // SHA-256 fingerprint of a certificate to accept whatever the store says
  // (a server with its own self-signed certificate); hex digits, colons and
  // blanks allowed, any case. Empty: none.
  std::string PinnedFingerprint;
  // Extra trusted certificates (PEM file) beside the system's store.
  std::string TrustFile;
};

// "AB:CD:..." -> "abcd..."; empty when the text holds anything but hex digits,
// colons and blanks, or not 64 digits.
std::string NormaliseFingerprint(const std::string& text);

// A client's TLS settings with the trusted certificates read in. Reading the
// system's store takes long (a file of some hundred certificates): a caller
// that must not block makes this ahead on another thread and hands it to
// BeginConnect. Raises ENetTLSError as the handshake does.
class TNetTLSContext {
 public:
  explicit TNetTLSContext(const TNetTLSOptions& options);

 private:
  friend class TNetTLSSession;
  std::shared_ptr<ssl_ctx_st> ctx_;
};

// Frees what OpenSSL keeps for the calling thread (its error queue). A
// worker thread that made a context calls it before it reports back: left to
// the thread's exit, it may still be freeing while the program ends.
void ReleaseTLSThreadState();

class TNetTLSSession {
 public:
  TNetTLSSession();
  ~TNetTLSSession();
  TNetTLSSession(const TNetTLSSession&) = delete;
  TNetTLSSession& operator=(const TNetTLSSession&) = delete;

  // Handshake as client on the connected socket `fd` for `host` (a name or an
  // IP literal; the certificate must be made out to it). `resumeFrom` offers
  // that session's TLS session for reuse (FTP data connections). Raises
  // ENetTLSError naming what was wrong, with the certificate's fingerprint,
  // or ENetReadTimeout when the peer stalls past `timeoutMs` (-1 or 0: none).
  void Connect(int fd, const std::string& host, const TNetTLSOptions& options, int32_t timeoutMs,
               const TNetTLSSession* resumeFrom = nullptr);
  // The same handshake in steps, for a caller that waits on its own (an
  // event-driven socket): BeginConnect sets it up; ContinueConnect takes it
  // as far as the socket allows and returns the poll events to wait for
  // (POLLIN or POLLOUT), or 0 once the handshake is done and the certificate
  // accepted. A failure raises ENetTLSError as Connect does and ends the
  // attempt. `context`, made for the same options, saves reading the
  // trusted certificates here.
  void BeginConnect(int fd, const std::string& host, const TNetTLSOptions& options,
                    const TNetTLSSession* resumeFrom = nullptr, const TNetTLSContext* context = nullptr);
  short ContinueConnect();
  bool Connecting() const { return pending_ != nullptr; }
  bool Active() const;

  // Record I/O, never blocking: bytes moved, 0 at the peer's orderly end, or
  // -1 with a socket-error-table code in `error` (10035 when it would block;
  // then WaitFor... says what to wait for).
  int64_t Read(void* buffer, std::size_t length, int& error);
  int64_t Write(const void* data, std::size_t length, int& error);
  // Whether decrypted bytes or the end can be had within the time-out.
  bool WaitReadable(int32_t timeoutMs);
  // Whether the last blocked write can make progress within the time-out.
  bool WaitWritable(int32_t timeoutMs);
  // Decrypted bytes wait inside the session: the socket may show nothing
  // more, yet a read returns bytes.
  bool Buffered() const;
  // Sends the close notification, then reads (and drops) what the peer still
  // sends until its own close notification or end, within the time-out: a
  // socket closed with unread bytes (session tickets the peer sent) is reset,
  // and a reset can cost the peer the last bytes of an upload it has not read
  // yet. Forgets the session; the socket stays the caller's.
  void Shutdown(int32_t timeoutMs = 0);

  // SHA-256 of the peer's certificate, "AB:CD:..."; empty before a handshake.
  const std::string& PeerFingerprint() const { return fingerprint_; }
  bool SessionReused() const;
  // "TLSv1.3", ...
  std::string Protocol() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<State> pending_;  // a handshake under way
  std::string fingerprint_;
};

}  // namespace ridola
