#include "net/tcp_connection.h"

#include <algorithm>

#include "net/net_exceptions.h"

namespace ridola {

TNetTCPConnection::TNetTCPConnection(TReplyFactory replyFactory)
    : replyFactory_(replyFactory ? std::move(replyFactory)
                                 : TReplyFactory([] { return std::make_unique<TNetReplyRFC>(); })),
      greeting_(replyFactory_()),
      lastReply_(replyFactory_()) {}

TNetTCPConnection::~TNetTCPConnection() {
  if (ioHandler_ && ioHandler_->IsOpen()) ioHandler_->CloseTransport();
  Detach();
}

void TNetTCPConnection::Detach() {
  if (ioHandler_) {
    ioHandler_->SetWorkReceiver(nullptr);
    ioHandler_->OnStatus = nullptr;
  }
  ioHandler_ = nullptr;
  managed_.reset();
}

void TNetTCPConnection::SetIOHandler(TNetIOHandlerSocket* handler) {
  if (handler == ioHandler_) return;
  Detach();
  ioHandler_ = handler;
  if (handler) {
    handler->SetWorkReceiver(this);
    // Status reports of the handler reach whoever listens on the connection.
    handler->OnStatus = [this](TNetComponent* sender, TNetStatus status, const std::string& text) {
      if (OnStatus) OnStatus(sender, status, text);
    };
  }
}

void TNetTCPConnection::SetIOHandler(std::unique_ptr<TNetIOHandlerSocket> handler) {
  TNetIOHandlerSocket* raw = handler.get();
  SetIOHandler(raw);
  managed_ = std::move(handler);
}

bool TNetTCPConnection::IsConnected() {
  if (!ioHandler_) return false;
  return ioHandler_->Connected();
}

void TNetTCPConnection::RequireIOHandler() const {
  if (!ioHandler_) throw ENetNotConnected("Not Connected");
}

void TNetTCPConnection::CheckPeerClosed(bool raiseIfClosed) {
  if (ioHandler_) ioHandler_->DetectClose(raiseIfClosed, false);
  else if (raiseIfClosed) throw ENetException("Not Connected");
}

void TNetTCPConnection::CloseConnection(bool notifyPeer) {
  std::exception_ptr failure;
  if (notifyPeer && IsConnected()) {
    try {
      NotifyPeerBeforeClose();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (ioHandler_ && ioHandler_->IsOpen()) {
    ReportStatus(hsDisconnecting);
    ioHandler_->CloseTransport();
    if (OnDisconnected) OnDisconnected(this);
    ReportStatus(hsDisconnected);
  }
  // Bytes nobody will read any more must not keep the connection "connected":
  // that would refuse every later connect with "Already connected.".
  if (ioHandler_ && !ioHandler_->SocketOpen()) ioHandler_->InputBuffer().Clear();
  if (failure) std::rethrow_exception(failure);
}

bool TNetTCPConnection::ReleaseConnection() noexcept {
  bool clean = true;
  try {
    CloseConnection(true);
  } catch (...) {
    clean = false;
  }
  // Whatever went wrong above (an event handler that threw included), nothing
  // of this connection may survive into the next one.
  try {
    if (ioHandler_) {
      if (ioHandler_->IsOpen() || ioHandler_->SocketOpen()) ioHandler_->CloseTransport();
      ioHandler_->InputBuffer().Clear();
    }
  } catch (...) {
    clean = false;
  }
  return clean;
}

int16_t TNetTCPConnection::SendCommand(std::string command, const TNetReplyCodes& allowed,
                                       TNetTextEncoding encoding) {
  RequireIOHandler();
  AdjustCommand(command);
  ioHandler_->WriteLine(command, encoding);
  return ReadReply(allowed, encoding);
}

int16_t TNetTCPConnection::SendCommand(const std::string& command, int16_t allowed, TNetTextEncoding encoding) {
  return SendCommand(command, allowed == -1 ? TNetReplyCodes{} : TNetReplyCodes{allowed}, encoding);
}

int16_t TNetTCPConnection::ReadReply(const TNetReplyCodes& allowed, TNetTextEncoding encoding) {
  CollectReplyLines(encoding);
  return CheckReplyCode(static_cast<int16_t>(lastReply_->CodeValue()), allowed);
}

int16_t TNetTCPConnection::ReadReply(int16_t allowed, TNetTextEncoding encoding) {
  return ReadReply(allowed == -1 ? TNetReplyCodes{} : TNetReplyCodes{allowed}, encoding);
}

void TNetTCPConnection::CollectReplyLines(TNetTextEncoding encoding) {
  RequireIOHandler();
  std::vector<std::string> lines;
  std::size_t replyBytes = 0;
  for (;;) {
    lines.push_back(ioHandler_->ReadNonEmptyLine(2147483647, encoding));
    if (lastReply_->IsFinalLine(lines.back())) break;
    // A peer that streams text without ever ending the reply is cut off
    // instead of filling memory for as long as it keeps sending.
    replyBytes += lines.back().size() + 2;
    if (replyBytes > kMaxReplyBytes) {
      // Text without a code fails as the finished reply would have.
      lastReply_->Clone()->AssignFromLines({lines.front()});
      throw ENetReadLnWaitMaxAttemptsExceeded("Max line read attempts exceeded.");
    }
  }
  // Parse into a scratch reply first, so that a bad code leaves LastReply as it was.
  std::unique_ptr<TNetReply> reply = lastReply_->Clone();
  reply->AssignFromLines(lines);
  lastReply_ = std::move(reply);
}

int16_t TNetTCPConnection::CheckReplyCode(int16_t code, const TNetReplyCodes& allowed) {
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
    FailWithLastReply();
  }
  return code;
}

void TNetTCPConnection::FailWithLastReply() {
  lastReply_->RaiseAsError();
  // A reply class whose RaiseAsError returns still fails the command.
  throw ENetReplyRFCError(lastReply_->CodeValue(), lastReply_->TextWithLineBreaks());
}

// ---- client ----

void TNetTCPClientCustom::SetHost(const std::string& value) {
  host_ = value;
  if (IOHandler()) IOHandler()->SetHost(value);
}

void TNetTCPClientCustom::SetPort(uint16_t value) {
  port_ = value;
  if (IOHandler()) IOHandler()->SetPort(value);
}

void TNetTCPClientCustom::SetConnectTimeout(int32_t value) {
  connectTimeout_ = value;
  if (IOHandler()) IOHandler()->SetConnectTimeout(value);
}

int32_t TNetTCPClientCustom::ReadTimeout() const {
  return IOHandler() ? IOHandler()->ReadTimeout() : readTimeout_;
}

void TNetTCPClientCustom::SetReadTimeout(int32_t value) {
  readTimeout_ = value;
  if (IOHandler()) IOHandler()->SetReadTimeout(value);
}

void TNetTCPClientCustom::OpenConnection() {
  if (IsConnected()) throw ENetAlreadyConnected("Already connected.");
  if (host_.empty()) throw ENetHostRequired();
  if (port_ == 0) throw ENetPortRequired();
  if (!IOHandler()) SetIOHandler(std::make_unique<TNetIOHandlerStack>());
  TNetIOHandlerSocket* handler = IOHandler();
  try {
    handler->SetPort(port_);
    handler->SetHost(host_);
    handler->SetConnectTimeout(connectTimeout_);
    handler->SetReadTimeout(readTimeout_);
    handler->BoundIP = BoundIP;
    handler->BoundPort = BoundPort;
    handler->BoundPortMin = BoundPortMin;
    handler->BoundPortMax = BoundPortMax;
    handler->IPVersion = IPVersion;
    handler->ReuseSocket = ReuseSocket;
    handler->UseNagle = UseNagle;
    handler->OpenTransport();
    ReportStatus(hsConnected, host_);
    if (OnConnected) OnConnected(this);
  } catch (...) {
    handler->CloseTransport();
    if (ManagedIOHandler()) SetIOHandler(static_cast<TNetIOHandlerSocket*>(nullptr));
    throw;
  }
}

}  // namespace ridola
