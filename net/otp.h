#pragma once
// One-time passwords (RFC 2289): the response to an "otp-<hash> <seq> <seed>"
// challenge, as six words of the standard dictionary.
#include <array>
#include <cstdint>
#include <string>

namespace ridola {

// The 64-bit folded result of `sequence + 1` hash rounds over seed + pass
// phrase. `hash` is "md4", "md5" or "sha1"; others raise ENetOTPUnknownMethod.
uint64_t OtpKey(const std::string& hash, const std::string& seed, const std::string& passPhrase, int sequence);
// Six dictionary words for a key, separated by single spaces.
std::string OtpWords(uint64_t key);
// The standard dictionary of 2048 words.
const std::array<const char*, 2048>& OtpDictionary();

}  // namespace ridola
