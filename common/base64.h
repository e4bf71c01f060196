#pragma once
#include <string>
#include <string_view>

namespace ridola {

// Standard alphabet, "=" padding, one line.
std::string Base64Encode(std::string_view bytes);
// Decodes, skipping white space; throws std::invalid_argument on other bad input.
std::string Base64Decode(std::string_view text);

}  // namespace ridola
