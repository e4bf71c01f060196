#pragma once
// The connection object protocol clients derive from: settings and the I/O
// handler, with the command/reply exchange (TNetCommandDialog) over it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/command_dialog.h"
#include "net/io_handler.h"
#include "net/net_component.h"
#include "net/reply.h"

namespace ridola {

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
  void CheckPeerClosed(TNetOnClosed onClosed);

  // The command/reply exchange over the I/O handler: commands are sent and
  // replies read through these forwarders alone.
  int16_t SendCommand(std::string command, const TNetReplyCodes& allowed, TNetTextEncoding encoding = encDefault) {
    return dialog_.SendCommand(std::move(command), allowed, encoding);
  }
  // A single allowed code; kAnyReply accepts every code.
  int16_t SendCommand(const std::string& command, int16_t allowed = kAnyReply, TNetTextEncoding encoding = encDefault) {
    return SendCommand(command, Codes(allowed), encoding);
  }
  // A command whose reply is read later with ReadReply.
  void SendLine(std::string command, TNetTextEncoding encoding = encDefault) {
    dialog_.SendLine(std::move(command), encoding);
  }
  // Commands in one write; their replies are read in order with ReadReply.
  void SendPipelined(std::vector<std::string> commands, TNetTextEncoding encoding = encDefault) {
    dialog_.SendPipelined(std::move(commands), encoding);
  }
  int16_t ReadReply(const TNetReplyCodes& allowed, TNetTextEncoding encoding = encDefault) {
    return dialog_.ReadReply(allowed, encoding);
  }
  int16_t ReadReply(int16_t allowed = kAnyReply, TNetTextEncoding encoding = encDefault) {
    return ReadReply(Codes(allowed), encoding);
  }
  void CollectReplyLines(TNetTextEncoding encoding = encDefault) { dialog_.CollectReplyLines(encoding); }
  static constexpr std::size_t kMaxReplyBytes = TNetCommandDialog::kMaxReplyBytes;
  int16_t CheckReplyCode(int16_t code, const TNetReplyCodes& allowed) { return dialog_.CheckReplyCode(code, allowed); }
  [[noreturn]] void FailWithLastReply() { dialog_.FailWithLastReply(); }
  // Applied to every command line the dialog sends.
  virtual void AdjustCommand(std::string& /*command*/) {}

  TNetReply& Greeting() { return dialog_.Greeting(); }
  TNetReply& LastReply() { return dialog_.LastReply(); }

  TNotifyEvent OnDisconnected;

 protected:
  // The exchange itself, for what the forwarders do not cover: a body after
  // a command, the encoding, the addresses, waiting for a reply.
  TNetCommandDialog& Dialog() { return dialog_; }

 private:
  static TNetReplyCodes Codes(int16_t allowed) {
    return allowed == kAnyReply ? TNetReplyCodes{} : TNetReplyCodes{allowed};
  }
  void Detach();
  TReplyFactory replyFactory_;
  TNetIOHandlerSocket* ioHandler_ = nullptr;
  std::unique_ptr<TNetIOHandlerSocket> managed_;
  TNetCommandDialog dialog_;
};

// A client connection: the connect settings (those of the local end in
// TNetSocketBinding) and the connect itself.
class TNetTCPClientCustom : public TNetTCPConnection, public TNetSocketBinding {
 public:
  using TNetTCPConnection::TNetTCPConnection;

  virtual void OpenConnection();

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& value);
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t value);
  int32_t ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int32_t value);
  int32_t ReadTimeout() const;
  void SetReadTimeout(int32_t value);

  TNotifyEvent OnConnected;

 private:
  std::string host_;
  uint16_t port_ = 0;
  int32_t connectTimeout_ = 0;
  int32_t readTimeout_ = -1;
};

// The plain client (a data connection, a test's client) is the same class.
using TNetTCPClient = TNetTCPClientCustom;

}  // namespace ridola
