#pragma once
// A client that writes messages onto its connection (after DATA).
#include "net/explicit_tls_client.h"
#include "mail/message.h"

namespace ridola {

class TNetMessageClient : public TNetExplicitTLSClient {
 public:
  using TNetExplicitTLSClient::TNetExplicitTLSClient;

  // Header block and body of the message, each line followed by CR LF.
  virtual void WriteMessage(TNetMessage& message);
};

}  // namespace ridola
