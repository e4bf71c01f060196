#pragma once
#include <string>

namespace ridola {

struct TUrlParts {
  std::string scheme, user, password, host, port, path;
};

// Splits a URL, a proxy address or an absolute Location value. Parts the
// text does not name are empty.
TUrlParts ParseURL(const std::string& url);

}  // namespace ridola
