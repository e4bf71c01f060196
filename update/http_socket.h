#pragma once
// The event-driven connection under the HTTP client: a non-blocking TCP
// socket whose notices are delivered from Process(), which the client's wait
// loop calls between runs of the program's message pump. Name lookups run on
// a worker thread so that they never hold up the pump.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "net/socket_handle.h"
#include "net/tls_session.h"

namespace ridola {

// Socket errors are net/'s codes (socket_error::), translated there.
namespace http_socket_error {
// Not a socket's: the TLS handshake, the certificate check or a TLS record
// failed; TLSFailure() says how.
constexpr int kTLSFailure = -1;
}  // namespace http_socket_error

// The socket-error table's text without its closing full stop ("Connection
// refused" for 10061); "Not a WinSock error" for a code without a text.
std::string HttpSocketErrorText(int code);

class THttpSocket {
 public:
  // Resolves `host` to an IPv4 address (network order); returns 0 or an
  // error code. Runs on a worker thread.
  using Resolver = std::function<int(const std::string& host, uint32_t& address)>;
  static int DefaultResolver(const std::string& host, uint32_t& address);

  THttpSocket();
  ~THttpSocket();
  THttpSocket(const THttpSocket&) = delete;
  THttpSocket& operator=(const THttpSocket&) = delete;

  std::function<void(int error)> OnLookupDone;
  std::function<void(int error)> OnConnected;
  std::function<void()> OnDataAvailable;
  std::function<void(int error)> OnClosed;

  void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }

  // 0 when the lookup started, else an error code. With `tlsOptions` the
  // worker also reads the trusted certificates for the TLS connection that
  // follows, which takes too long for the caller's thread.
  int StartLookup(const std::string& host, const TNetTLSOptions* tlsOptions = nullptr);
  void CancelLookup();
  bool LookupPending() const { return lookup_ != nullptr; }
  uint32_t Address() const { return address_; }

  // 0 when the attempt started, else an error code. The outcome comes with
  // OnConnected; a failed attempt is followed by OnClosed. With `tlsHost`
  // the connection runs over TLS: the handshake follows the connect, event by
  // event like the rest, and OnConnected comes once the certificate of
  // `tlsHost` has been accepted under `tlsOptions`.
  int Connect(uint32_t address, uint16_t port, const std::string& localAddress, const std::string& tlsHost = {},
              const TNetTLSOptions& tlsOptions = {});
  // Connected over TCP, the TLS handshake not yet done.
  bool Handshaking() const { return tlsWant_ != 0; }
  // Why the last connection failed with kTLSFailure.
  const std::string& TLSFailure() const { return tlsFailure_; }
  // Copies up to `size` received bytes; 0 when nothing is waiting.
  std::size_t Receive(char* buffer, std::size_t size);
  void Send(const std::string& bytes);
  // Closes once the current notice has been handled, then fires OnClosed.
  void CloseGracefully();
  // Drops the connection at once, without a notice.
  void Abort();
  bool IsOpen() const { return socket_.HandleAllocated(); }
  bool Closing() const { return closePending_; }
  // Open, and not closed by the peer as far as can be seen without waiting.
  bool Connected();
  // Connected, with nothing unread: bytes nobody asked for mean the last
  // answer was longer than it said, and the next one would be misread.
  bool Reusable();

  // Waits up to `timeoutMs` for activity and delivers the notices.
  void Process(int timeoutMs);

 private:
  struct Lookup;
  void FinishClose(int error);
  void FlushSend();
  // The connect is done: on to the handshake, or connected.
  void TcpConnected();
  void ContinueHandshake();
  void FailConnect(int code);
  // Keeps what broke the handshake or a TLS record for TLSFailure();
  // returns the error code that ends the connection.
  int TLSBroken(const ENetException& error);
  // Bytes from the socket, or through TLS when it is on: as recv.
  ssize_t RawReceive(char* buffer, std::size_t size, int& error);

  Resolver resolver_;
  std::shared_ptr<Lookup> lookup_;
  uint32_t address_ = 0;
  TNetSocketHandle socket_;
  bool connecting_ = false;
  bool connected_ = false;
  bool closePending_ = false;
  bool peerClosed_ = false;
  int closeError_ = 0;
  int connectError_ = 0;  // an attempt that failed at once, reported from Process
  std::string sendQueue_;
  std::string tlsHost_;  // empty: plain
  TNetTLSOptions tlsOptions_;
  TNetTLSSession tls_;
  std::shared_ptr<const TNetTLSContext> tlsContext_;  // made by the lookup, for the next handshake
  short tlsWant_ = 0;                                 // what the handshake waits for; 0 when none runs
  std::string tlsFailure_;
};

}  // namespace ridola
