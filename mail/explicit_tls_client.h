#pragma once
// A TCP client with the TLS options and the server's capability list. This
// system has no TLS-capable I/O handler, so only "no TLS" can be chosen; the
// options still behave as settings (ports, refusals) for the callers.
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

class TNetExplicitTLSClient : public TNetTCPClient {
 public:
  using TNetTCPClient::TNetTCPClient;

  TNetUseTLS UseTLS() const { return FUseTLS; }
  // Moves the port between the regular and the implicit-TLS port.
  virtual void SetUseTLS(TNetUseTLS value);

  // One line per capability the server announced.
  std::vector<std::string> Capabilities;
  bool HasCapability(std::string_view line) const;

  std::function<void(TNetComponent* ASender, bool& VContinue)> OnTLSNotAvailable;

 protected:
  uint16_t FRegularProtPort = 0;
  uint16_t FImplicitTLSProtPort = 0;
  // Whether the attached I/O handler can speak TLS; none in this system can.
  virtual bool HasTLSIOHandler() const { return false; }

 private:
  TNetUseTLS FUseTLS = utNoTLSSupport;
};

}  // namespace ridola
