/*
 * Keeps the TLS mode and its port, makes a TLS-capable handler on connect when none is set, and
 * answers the protocol sessions' questions: whether a switch to TLS is due, what to do when the
 * server does not offer it, and which capabilities it listed.
 */
#include "net/explicit_tls_client.h"

#include "common/text_encoding.h"

namespace ridola {

void TNetExplicitTLSClient::SetUseTLS(TNetUseTLS value) {
  if (IsConnected()) throw ENetTLSSetWhileConnected();
  if (value != utNoTLSSupport && !HasTLSIOHandler()) throw ENetTLSIOHandlerRequired();
  if (value == utUseImplicitTLS) {
    // For SMTP's 25/465, implicit TLS moves 25 to 465; a port such as 587 stays as set.
    if (Port() == regularProtPort_) SetPort(implicitTLSProtPort_);
  } else if (Port() == implicitTLSProtPort_) {
    SetPort(regularProtPort_);
  }
  useTLS_ = value;
}

void TNetExplicitTLSClient::OpenConnection() {
  // Always a TLS-capable handler of its own, also for a plain connection: the
  // handler outlives the connection, and a later change to a TLS mode must
  // not find a plain one in the way.
  if (!IOHandler()) SetIOHandler(std::make_unique<TNetIOHandlerTLS>());
  if (TNetIOHandlerTLS* tls = TLSHandler()) {
    // Options and mode are copied at each open, so changes made between connections apply to the
    // next one.
    tls->TLSOptions = TLSOptions;
    tls->ImplicitTLS = useTLS_ == utUseImplicitTLS;
  }
  TNetTCPClientCustom::OpenConnection();
}

TNetIOHandlerTLS* TNetExplicitTLSClient::TLSHandler() const { return dynamic_cast<TNetIOHandlerTLS*>(IOHandler()); }

bool TNetExplicitTLSClient::TLSActive() const {
  const TNetIOHandlerTLS* tls = TLSHandler();
  return tls && tls->TLSActive();
}

bool TNetExplicitTLSClient::TLSSwitchDue() const {
  if (useTLS_ == utNoTLSSupport || !IOHandler() || TLSActive()) return false;
  if (!TLSHandler() || useTLS_ == utUseImplicitTLS) throw ENetTLSIOHandlerRequired();
  return true;
}

void TNetExplicitTLSClient::StartTLS() {
  TNetIOHandlerTLS* tls = TLSHandler();
  if (!tls) throw ENetTLSIOHandlerRequired();
  tls->StartTLS();
}

void TNetExplicitTLSClient::TLSNotAvailable(const std::string& what) {
  // Only explicit mode may go on, and only it asks OnTLSNotAvailable, which can clear goOn;
  // required TLS raises without asking.
  bool goOn = useTLS_ == utUseExplicitTLS;
  if (goOn && OnTLSNotAvailable) OnTLSNotAvailable(this, goOn);
  if (!goOn) throw ENetTLSNotAvailable("The server does not offer TLS: " + what);
}

bool TNetExplicitTLSClient::HasCapability(std::string_view line) const {
  for (const std::string& capability : Capabilities)
    if (SameTextAscii(capability, line)) return true;
  return false;
}

}  // namespace ridola
