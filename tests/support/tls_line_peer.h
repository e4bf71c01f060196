#pragma once
// A small TLS server for tests of the TLS layer itself: Python's ssl module
// on 127.0.0.1 at a run-time port, serving one certificate. Each connection
// gets the TLS handshake at once, then "hello" and an echo of every line
// ("echo <line>"), and the server's close notification after "bye". With
// `stall` it accepts connections and never answers, not even the handshake.
#include <cstdint>
#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/test_certificates.h"

namespace ridola::test {

class TlsLinePeer {
 public:
  explicit TlsLinePeer(const CertificateFiles& files, bool stall = false);
  uint16_t Port() const { return port_; }

 private:
  PeerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace ridola::test
