#pragma once
// The base of the FTP and SMTP clients: a TCP client with the TLS options and
// the server's capability list. Without an I/O handler of its own it makes a
// TLS-capable one; each protocol starts TLS its own way (AUTH TLS, STARTTLS)
// through StartTLS. One class for both protocols: the FTP and the SMTP client
// live in one program.
//   utNoTLSSupport    plain text
//   utUseExplicitTLS  TLS when the server offers it, else plain (and said so)
//   utUseRequireTLS   TLS or nothing: no command past the offer in plain text
//   utUseImplicitTLS  TLS from the first byte (its own port)
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_exceptions.h"
#include "net/tcp_connection.h"
#include "net/tls_io_handler.h"

namespace ridola {

enum TNetUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

class ENetTLSSetWhileConnected : public ENetException {
 public:
  ENetTLSSetWhileConnected() : ENetException("This value can not be set while the client is connected.") {}
};

class ENetTLSIOHandlerRequired : public ENetException {
 public:
  ENetTLSIOHandlerRequired() : ENetException("SSL IOHandler is required for this setting") {}
};

// The server does not offer TLS where it was required.
class ENetTLSNotAvailable : public ENetException {
 public:
  using ENetException::ENetException;
};

class TNetExplicitTLSClient : public TNetTCPClientCustom {
 public:
  using TNetTCPClientCustom::TNetTCPClientCustom;

  TNetUseTLS UseTLS() const { return useTLS_; }
  // Refused while connected and, for any TLS mode, without a TLS-capable
  // handler. Implicit TLS moves the regular port to the implicit-TLS port;
  // any other mode moves it back.
  virtual void SetUseTLS(TNetUseTLS value);

  // One line per capability the server announced.
  std::vector<std::string> Capabilities;
  bool HasCapability(std::string_view line) const;

  std::function<void(TNetComponent* ASender, bool& VContinue)> OnTLSNotAvailable;

  // The certificate rules for every TLS handshake of this client.
  TNetTLSOptions TLSOptions;
  void OpenConnection() override;
  // Whether the control connection runs over TLS now.
  bool TLSActive() const;

 protected:
  // The session speaks to its server through the command dialog; the
  // handler under it is the session's own business (its TLS), not its
  // users'.
  using TNetTCPClientCustom::IOHandler;
  // The attached handler when it can speak TLS, else none.
  TNetIOHandlerTLS* TLSHandler() const;
  // Whether a switch to TLS is due on this connection: TLS wanted, a
  // handler attached and no TLS running yet. Raises
  // ENetTLSIOHandlerRequired when it is due but the handler cannot speak TLS
  // or the mode is implicit TLS (which has no switch).
  bool TLSSwitchDue() const;
  // Starts TLS on the open connection; a failure closes it.
  void StartTLS();
  // The server did not offer TLS: under utUseRequireTLS (or when
  // OnTLSNotAvailable says no) raises ENetTLSNotAvailable naming `what`
  // (the refused command and the server's reply); under utUseExplicitTLS
  // goes on in plain text.
  void TLSNotAvailable(const std::string& what);

  // Each protocol sets its two ports (FTP 21/990, SMTP 25/465).
  uint16_t regularProtPort_ = 0;
  uint16_t implicitTLSProtPort_ = 0;
  // Whether TLS can be had: a TLS-capable handler attached, or none yet (the
  // client makes a TLS-capable one).
  virtual bool HasTLSIOHandler() const { return !IOHandler() || TLSHandler(); }

 private:
  TNetUseTLS useTLS_ = utNoTLSSupport;
};

}  // namespace ridola
