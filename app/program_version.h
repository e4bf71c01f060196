#pragma once
#include <string>

namespace ridola {

// The "InternalFileVersion" of the given executable's version resource, empty
// when it has none.
std::string ReadInternalFileVersion(const std::string& executable);

}  // namespace ridola
