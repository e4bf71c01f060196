#pragma once
// The one-byte text encoding selector passed to every text operation of the
// connection layer.
#include <cstdint>
#include <string>
#include <string_view>

namespace ridola {

enum TNetTextEncoding : uint8_t { encDefault = 0, enc7Bit = 1, encUTF8 = 2, enc8Bit = 3 };

// Program text (UTF-8) to wire bytes. enc7Bit replaces characters above 127
// with "?"; enc8Bit writes Windows-1252 (the undefined bytes 0x81, 0x8D, 0x8F,
// 0x90, 0x9D and any character below 256 as its own byte; "?" for the rest),
// so that both decodings below and the 8-bit listing decoding round-trip.
std::string EncodeNetText(std::string_view text, TNetTextEncoding encoding);
// Wire bytes to program text. enc7Bit turns bytes above 127 into "?"; enc8Bit
// maps each byte to the character of the same code.
std::string DecodeNetText(std::string_view bytes, TNetTextEncoding encoding);

}  // namespace ridola
