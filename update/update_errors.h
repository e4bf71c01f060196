#pragma once
// The root of the update client's errors, so that a caller can tell them
// from the rest with one handler.
#include <stdexcept>

namespace ridola {

class EUpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ridola
