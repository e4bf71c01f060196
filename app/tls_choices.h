#pragma once
// The encryption choices of the window's two lists (datacenter and mail
// server) and the client setting each stands for.
#include "net/explicit_tls_client.h"

namespace ridola {

// By index: "Geen TLS", "TLS indien aangeboden", "TLS vereist", and for the
// datacenter also "Impliciete TLS".
extern const char* const kTlsChoices[4];

// The setting of a list's index; an index outside the list means no TLS.
TNetUseTLS TlsModeOfChoice(int index);

}  // namespace ridola
