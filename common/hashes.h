#pragma once
// Checksums and message digests, each fed in pieces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ridola {

// CRC-32 of ISO 3309 / ITU-T V.42 (the ZIP variant).
class Crc32 {
 public:
  void Update(const void* data, std::size_t length);
  uint32_t Value() const;
  void Reset();
  static uint32_t Of(std::string_view bytes);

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
