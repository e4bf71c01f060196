#pragma once
#include <string>
#include <vector>

namespace ridola {

// Starts `program` with `arguments` as they are (no shell), detached: it is
// not waited for. False when it cannot be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace ridola
