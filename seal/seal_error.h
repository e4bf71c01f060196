#pragma once
// The failure of compressing, encrypting or opening a backup file. The text
// says what is wrong and with which file; it never holds a key, a passphrase
// or an identity.
#include <stdexcept>
#include <string>

namespace ridola {

class ESealError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ridola
