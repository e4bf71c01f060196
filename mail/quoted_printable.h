#pragma once
// Body text encodings: quoted-printable lines and the low-byte form.
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

// One input line (without its line break) in quoted-printable form: soft
// breaks once an output line holds 70 characters, "=2E" for a full stop that
// would start an output line, a trailing blank encoded. Characters outside
// US-ASCII become "?".
std::vector<std::string> EncodeQuotedPrintableLine(std::string_view line);

// Every character reduced to its low 8 bits, one byte each.
std::string LowByteString(std::string_view utf8);

}  // namespace ridola
