#pragma once
// Checksums and message digests, each fed in pieces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ridola {

// The instruction sets CRC-32 and SHA-1 may use. By default each takes the
// best the processor offers, with the portable code as the fallback; tests
// cap the level to run every path. MD4 and MD5 are portable code only.
enum class HashAcceleration {
  kPortable,  // the portable code
  k128,       // PCLMULQDQ for CRC-32 and the SHA extensions for SHA-1, where present
  k256,       // and VPCLMULQDQ on 256-bit registers (AVX2) for CRC-32
  k512,       // and VPCLMULQDQ on 512-bit registers (AVX-512) for CRC-32
};

// The highest level this processor (and operating system) supports.
HashAcceleration SupportedHashAcceleration();
// Uses at most `cap` from now on, process-wide, also for messages already
// begun (the paths give the same results); returns the level in effect, the
// lower of `cap` and the supported one.
HashAcceleration LimitHashAcceleration(HashAcceleration cap);

// CRC-32 of ISO 3309 / ITU-T V.42 (the ZIP variant).
class Crc32 {
 public:
  void Update(const void* data, std::size_t length);
  uint32_t Value() const;
  void Reset();
  static uint32_t Of(std::string_view bytes);
  // The code path in use, such as "PCLMULQDQ" or "portable".
  static const char* Engine();

 private:
  uint32_t crc_ = 0;
};

// MD4, MD5 and SHA-1 share the feeding in 64-byte blocks and the padding;
// `Algorithm` (defined in hashes.cpp) gives the starting state, the
// compression of whole blocks and the byte order.
template <typename Algorithm, std::size_t StateWords, std::size_t DigestBytes>
class BlockDigest {
 public:
  using Digest = std::array<uint8_t, DigestBytes>;
  BlockDigest() { Reset(); }
  void Update(const void* data, std::size_t length);
  Digest Finish();  // also resets the object, ready for the next message
  void Reset();
  static Digest Of(std::string_view bytes);

 private:
  std::array<uint32_t, StateWords> state_{};
  uint8_t buffer_[64]{};
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

struct Md4Algorithm;
struct Md5Algorithm;
struct Sha1Algorithm;

class Md4 : public BlockDigest<Md4Algorithm, 4, 16> {};
class Md5 : public BlockDigest<Md5Algorithm, 4, 16> {};
class Sha1 : public BlockDigest<Sha1Algorithm, 5, 20> {
 public:
  // The code path in use: "SHA extensions" or "portable".
  static const char* Engine();
};

// Hexadecimal text of bytes, upper case unless asked otherwise.
std::string ToHex(const uint8_t* bytes, std::size_t length, bool upperCase = true);
template <std::size_t N>
std::string ToHex(const std::array<uint8_t, N>& digest, bool upperCase = true) {
  return ToHex(digest.data(), N, upperCase);
}

}  // namespace ridola
