#include "app/tls_choices.h"

namespace ridola {

const char* const kTlsChoices[4] = {"Geen TLS", "TLS indien aangeboden", "TLS vereist", "Impliciete TLS"};

TNetUseTLS TlsModeOfChoice(int index) {
  switch (index) {
    case 1: return utUseExplicitTLS;
    case 2: return utUseRequireTLS;
    case 3: return utUseImplicitTLS;
    default: return utNoTLSSupport;
  }
}

}  // namespace ridola
