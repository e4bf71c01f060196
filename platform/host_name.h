#pragma once
#include <string>

namespace ridola {

// The machine's host name, or "localhost" when it has none.
std::string LocalHostName();

}  // namespace ridola
