#pragma once
// The 80-bit extended-precision form in which floating-point settings are
// stored: 64-bit mantissa with an explicit integer bit, 15-bit exponent with
// bias 16383 and a sign bit, least significant byte first.
#include <array>
#include <cstdint>
#include <string>

namespace ridola {

using TExtendedBytes = std::array<uint8_t, 10>;

TExtendedBytes DoubleToExtended(double value);
// Rounds to the nearest double; out of range gives an infinity or zero.
double ExtendedToDouble(const TExtendedBytes& bytes);

// The 20 upper-case hexadecimal digits of the value's ten bytes.
std::string FloatToExtendedHex(double value);

}  // namespace ridola
