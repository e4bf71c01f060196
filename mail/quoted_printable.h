#pragma once
// Body line encodings: quoted-printable, base64 lines, dot-stuffing.
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

// One input line (without its line break) in quoted-printable form: soft
// breaks once an output line holds 70 characters, "=2E" for a full stop that
// would start an output line, a trailing blank encoded. Characters outside
// US-ASCII do not survive as themselves.
std::vector<std::string> EncodeQuotedPrintableLine(std::string_view line);

// The bytes of base64 text in lines of 76 characters.
std::vector<std::string> EncodeBase64Lines(std::string_view bytes);

// Every character reduced to its low 8 bits, one byte each.
std::string LowByteString(std::string_view utf8);

// A line beginning with "." gets one more in front.
std::string DotStuffed(std::string_view line);

}  // namespace ridola
