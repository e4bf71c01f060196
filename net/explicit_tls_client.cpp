#include "net/explicit_tls_client.h"

#include "common/text_encoding.h"

namespace ridola {

void TNetExplicitTLSClient::SetUseTLS(TNetUseTLS value) {
  if (IsConnected()) throw ENetTLSSetWhileConnected();
  if (value != utNoTLSSupport && !HasTLSIOHandler()) throw ENetTLSIOHandlerRequired();
  if (value == utUseImplicitTLS) {
    if (Port() == FRegularProtPort) SetPort(FImplicitTLSProtPort);
  } else if (Port() == FImplicitTLSProtPort) {
    SetPort(FRegularProtPort);
  }
  FUseTLS = value;
}

bool TNetExplicitTLSClient::HasCapability(std::string_view line) const {
  for (const std::string& capability : Capabilities)
    if (SameTextAscii(capability, line)) return true;
  return false;
}

}  // namespace ridola
