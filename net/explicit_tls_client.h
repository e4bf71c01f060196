#pragma once
// The base of the FTP and SMTP clients: a TCP client with the TLS options and
// the server's capability list. This system has no TLS-capable I/O handler,
// so only "no TLS" can be chosen; the options still behave as settings (port
// switching, refusals) for the callers. One class for both protocols: the
// FTP and the SMTP client live in one program.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_exceptions.h"
#include "net/tcp_connection.h"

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

class TNetExplicitTLSClient : public TNetTCPClientCustom {
 public:
  using TNetTCPClientCustom::TNetTCPClientCustom;

  TNetUseTLS UseTLS() const { return FUseTLS; }
  // Refused while connected and, for any TLS mode, without a TLS-capable
  // handler. Implicit TLS moves the regular port to the implicit-TLS port;
  // any other mode moves it back.
  virtual void SetUseTLS(TNetUseTLS value);

  // One line per capability the server announced.
  std::vector<std::string> Capabilities;
  bool HasCapability(std::string_view line) const;

  std::function<void(TNetComponent* ASender, bool& VContinue)> OnTLSNotAvailable;

 protected:
  // Each protocol sets its two ports (FTP 21/990, SMTP 25/465).
  uint16_t FRegularProtPort = 0;
  uint16_t FImplicitTLSProtPort = 0;
  // Whether the attached I/O handler can speak TLS; none in this system can.
  virtual bool HasTLSIOHandler() const { return false; }

 private:
  TNetUseTLS FUseTLS = utNoTLSSupport;
};

}  // namespace ridola
