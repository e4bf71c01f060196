#include "net/tcp_connection.h"

#include "net/net_exceptions.h"

namespace ridola {

TNetTCPConnection::TNetTCPConnection(TReplyFactory replyFactory)
    : replyFactory_(replyFactory ? std::move(replyFactory)
                                 : TReplyFactory([] { return std::make_unique<TNetReplyRFC>(); })),
      dialog_(replyFactory_) {
  dialog_.AdjustCommand = [this](std::string& command) { AdjustCommand(command); };
}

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
  dialog_.Attach(nullptr);
  managed_.reset();
}

void TNetTCPConnection::SetIOHandler(TNetIOHandlerSocket* handler) {
  if (handler == ioHandler_) return;
  Detach();
  ioHandler_ = handler;
  dialog_.Attach(handler);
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

void TNetTCPConnection::CheckPeerClosed(TNetOnClosed onClosed) {
  if (ioHandler_)
    ioHandler_->DetectClose(onClosed, TNetBufferedInput::Count);
  else if (onClosed == TNetOnClosed::Raise)
    throw ENetException("Not Connected");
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

int32_t TNetTCPClientCustom::ReadTimeout() const { return IOHandler() ? IOHandler()->ReadTimeout() : readTimeout_; }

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
    static_cast<TNetSocketBinding&>(*handler) = *this;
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
