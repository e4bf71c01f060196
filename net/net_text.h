#pragma once
// Small text helpers shared by the protocol code.
#include <string>
#include <string_view>

namespace ridola {

// Removes leading and trailing characters up to and including the space
// (control characters included), as reply and line trimming do.
inline std::string TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace ridola
