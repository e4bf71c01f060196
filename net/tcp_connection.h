#pragma once
// The connection object protocol clients derive from: settings, the I/O
// handler, the greeting and last reply, and the command/reply exchange.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/io_handler.h"
#include "net/net_component.h"
#include "net/reply.h"

namespace ridola {

// Allowed reply codes; empty accepts every code.
using TNetReplyCodes = std::vector<int16_t>;

class TNetTCPConnection : public TNetComponent {
 public:
  using TReplyFactory = std::function<std::unique_ptr<TNetReply>()>;
  // The protocol client names its reply class; TNetReplyRFC by default.
  explicit TNetTCPConnection(TReplyFactory replyFactory = {});
  ~TNetTCPConnection() override;

  TNetIOHandlerSocket* IOHandler() const { return ioHandler_; }
  // Attaches a handler owned elsewhere, or none.
  void SetIOHandler(TNetIOHandlerSocket* handler);
  // Attaches a handler the connection owns and releases (a managed handler).
  void SetIOHandler(std::unique_ptr<TNetIOHandlerSocket> handler);
  bool ManagedIOHandler() const { return managed_ != nullptr; }

  virtual void CloseConnection(bool notifyPeer = true);
  // The close for a connection the server may have dropped already (servers
  // drop idle connections within minutes): CloseConnection with the farewell
  // (QUIT), but a failed farewell ("Connection Closed Gracefully." when QUIT
  // finds the connection gone, a stale or missing reply, a time-out) is not
  // raised. In every case the connection is released afterwards: socket
  // closed, unread bytes dropped, IsConnected false, and the next
  // OpenConnection starts afresh. Returns false when the farewell failed.
  bool ReleaseConnection() noexcept;
  virtual void NotifyPeerBeforeClose() {}
  virtual bool IsConnected();
  void RequireIOHandler() const;
  void CheckPeerClosed(bool raiseIfClosed);

  // Command and reply exchange.
  int16_t SendCommand(std::string command, const TNetReplyCodes& allowed, TNetTextEncoding encoding = encDefault);
  // A single allowed code; -1 accepts every code.
  int16_t SendCommand(const std::string& command, int16_t allowed = -1, TNetTextEncoding encoding = encDefault);
  int16_t ReadReply(const TNetReplyCodes& allowed, TNetTextEncoding encoding = encDefault);
  int16_t ReadReply(int16_t allowed = -1, TNetTextEncoding encoding = encDefault);
  // Reads up to the reply's final line; a reply that grows past
  // kMaxReplyBytes without one raises instead.
  void CollectReplyLines(TNetTextEncoding encoding = encDefault);
  static constexpr std::size_t kMaxReplyBytes = 1 << 20;
  int16_t CheckReplyCode(int16_t code, const TNetReplyCodes& allowed);
  [[noreturn]] void FailWithLastReply();
  virtual void AdjustCommand(std::string& /*command*/) {}

  TNetReply& Greeting() { return *greeting_; }
  TNetReply& LastReply() { return *lastReply_; }

  TNotifyEvent OnDisconnected;

 protected:
  std::unique_ptr<TNetReply> NewReply() const { return replyFactory_(); }

 private:
  void Detach();
  TReplyFactory replyFactory_;
  TNetIOHandlerSocket* ioHandler_ = nullptr;
  std::unique_ptr<TNetIOHandlerSocket> managed_;
  std::unique_ptr<TNetReply> greeting_;
  std::unique_ptr<TNetReply> lastReply_;
};

// A client connection: the connect settings and the connect itself.
class TNetTCPClientCustom : public TNetTCPConnection {
 public:
  using TNetTCPConnection::TNetTCPConnection;

  virtual void OpenConnection();

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& value);
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t value);
  TNetIPVersion IPVersion = Net_IPv4;
  int32_t ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int32_t value);
  int32_t ReadTimeout() const;
  void SetReadTimeout(int32_t value);
  std::string BoundIP;
  uint16_t BoundPort = 0;
  uint16_t BoundPortMin = 0;
  uint16_t BoundPortMax = 0;
  TNetReuseSocket ReuseSocket = rsOSDependent;
  bool UseNagle = true;

  TNotifyEvent OnConnected;

 private:
  std::string host_;
  uint16_t port_ = 0;
  int32_t connectTimeout_ = 0;
  int32_t readTimeout_ = -1;
};

class TNetTCPClient : public TNetTCPClientCustom {
 public:
  using TNetTCPClientCustom::TNetTCPClientCustom;
};

}  // namespace ridola
