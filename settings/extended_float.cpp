/*
 * Converts doubles to and from the ten-byte extended form. The sign is moved across, the exponent
 * is re-biased from 1023 to 16383, and the 52-bit fraction is widened into a 64-bit mantissa whose
 * integer bit is explicit. FloatToExtendedHex passes that form to ToHex.
 */
#include "settings/extended_float.h"

#include <bit>
#include <cmath>

#include "common/hashes.h"

namespace ridola {

TExtendedBytes DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = bits >> 63;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mantissa = 0;
  int extendedExponent = 0;
  // The fraction is kept, so a NaN keeps its payload; an infinity is the integer bit alone.
  if (exponent == 0x7FF) {  // infinity or NaN
    extendedExponent = 0x7FFF;
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent != 0) {
    extendedExponent = exponent - 1023 + 16383;
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
  } else if (fraction != 0) {                      // subnormal double: normal in the wider format
    // For the smallest subnormal, fraction 1: shift 63, mantissa 1<<63, exponent 1-1023+16383-52 =
    // 15309, which is 2^-1074.
    const int shift = std::countl_zero(fraction);  // at least 12
    mantissa = fraction << shift;
    extendedExponent = 1 - 1023 + 16383 - (shift - 11);
  }
  // A zero of either sign leaves mantissa and exponent at 0, so only the sign bit can be set.
  TExtendedBytes out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  const unsigned top = static_cast<unsigned>(extendedExponent) | (negative ? 0x8000u : 0u);
  out[8] = static_cast<uint8_t>(top & 0xFF);
  out[9] = static_cast<uint8_t>(top >> 8);
  return out;
}

double ExtendedToDouble(const TExtendedBytes& bytes) {
  uint64_t mantissa = 0;
  // Byte 7 holds the most significant mantissa byte, so reading starts there.
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  const unsigned top = bytes[8] | (static_cast<unsigned>(bytes[9]) << 8);
  const bool negative = top & 0x8000;
  const int exponent = static_cast<int>(top & 0x7FFF);
  // Magnitude is mantissa × 2^(exponent−16383−63): 1.0 is mantissa 2^63 with exponent 16383, so
  // ldexp(2^63, −63) = 1. An exponent of 0 counts as 1, as for subnormals.
  double magnitude;
  if (exponent == 0x7FFF) {
    // Shifting out the integer bit leaves the fraction alone to tell an infinity from a NaN.
    magnitude = (mantissa << 1) == 0 ? INFINITY : NAN;
  } else {
    // The conversion of the 64-bit mantissa rounds once; scaling by a power
    // of two is exact unless the result leaves the double's range.
    magnitude = std::ldexp(static_cast<double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  }
  // The sign is applied last, so negative zero keeps its sign.
  return negative ? -magnitude : magnitude;
}

std::string FloatToExtendedHex(double value) {
  const TExtendedBytes bytes = DoubleToExtended(value);
  return ToHex(bytes);
}

}  // namespace ridola
