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

class Md4 {
 public:
  using Digest = std::array<uint8_t, 16>;
  Md4();
  void Update(const void* data, std::size_t length);
  Digest Finish();  // also resets the object, ready for the next message
  void Reset();
  static Digest Of(std::string_view bytes);

 private:
  std::array<uint32_t, 4> state_{};
  uint8_t buffer_[64]{};
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;
  Md5();
  void Update(const void* data, std::size_t length);
  Digest Finish();
  void Reset();
  static Digest Of(std::string_view bytes);

 private:
  std::array<uint32_t, 4> state_{};
  uint8_t buffer_[64]{};
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;
  Sha1();
  void Update(const void* data, std::size_t length);
  Digest Finish();
  void Reset();
  static Digest Of(std::string_view bytes);
  // The code path in use: "SHA extensions" or "portable".
  static const char* Engine();

 private:
  std::array<uint32_t, 5> state_{};
  uint8_t buffer_[64]{};
  std::size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// Hexadecimal text of bytes, upper case unless asked otherwise.
std::string ToHex(const uint8_t* bytes, std::size_t length, bool upperCase = true);
template <std::size_t N>
std::string ToHex(const std::array<uint8_t, N>& digest, bool upperCase = true) {
  return ToHex(digest.data(), N, upperCase);
}

}  // namespace ridola
