#pragma once
// The copy that leaves the machine: the backup encoded as the settings ask,
// in one streaming read, and proven to open to that very backup before it
// may replace anything.
#include <functional>
#include <string>

#include "app/logic/status_mail.h"
#include "seal/sealed_file.h"

namespace ridola {

struct TSealedCopy {
  TSealResult made;    // what the encoding read and wrote
  TSealReport report;  // for the status mail
};

// Encodes `source` into `destination` (written under a temporary name, named
// when whole), then reads the written file once more and decodes it without
// writing anything: the copy counts as made only when that gives the size
// and SHA-256 of what the encoding read. A copy that fails this is removed
// and ESealError raised. A copy for public keys is also encrypted for a key
// made for this check alone and forgotten right after it: the program never
// holds the secret keys of the recipients it encrypts for. The options' pump
// is called between blocks, on this thread.
TSealedCopy SealAndProve(const std::string& source, const std::string& destination, TSealOptions options);

// SealAndProve on a thread of its own, while `pump` runs on the caller's
// thread at least every 50 ms until it ends: a passphrase's key derivation
// alone takes about a second, and a large backup minutes, during which a
// window must go on. The options' own pump is not used.
TSealedCopy SealAndProveWhilePumping(const std::string& source, const std::string& destination, TSealOptions options,
                                     const std::function<void()>& pump);

}  // namespace ridola
