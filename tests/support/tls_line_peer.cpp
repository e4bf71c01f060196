#include "tests/support/tls_line_peer.h"

namespace ridola::test {

TlsLinePeer::TlsLinePeer(const CertificateFiles& files, bool stall)
    : process_(
          {"/usr/bin/python3", SupportScript("tls_line_peer.py"), files.certificate, files.key, stall ? "1" : "0"}),
      port_(static_cast<uint16_t>(std::stoi(process_.FirstLine()))) {}

}  // namespace ridola::test
