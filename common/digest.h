#pragma once
// One checksum or digest of a few algorithms behind one interface, for
// comparing a file with a copy whose hash another party computes (an FTP
// server's HASH or XSHA1 reply). SHA-256 comes from libcrypto; the others are
// the own hashes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ridola {

enum class THashAlgorithm { kSha256, kSha1, kMd5, kCrc32 };

// "SHA-256", "SHA-1", "MD5", "CRC-32".
const char* HashAlgorithmName(THashAlgorithm algorithm);
// Hexadecimal digits of the algorithm's value: 64, 40, 32, 8.
std::size_t HashHexLength(THashAlgorithm algorithm);

class TDigest {
 public:
  explicit TDigest(THashAlgorithm algorithm);
  ~TDigest();
  TDigest(TDigest&&) noexcept;
  TDigest& operator=(TDigest&&) noexcept;

  THashAlgorithm Algorithm() const { return algorithm_; }
  void Update(const void* data, std::size_t length);
  // The value as lower-case hexadecimal (CRC-32 as its 8 digits, most
  // significant first); the digest starts again empty afterwards.
  std::string FinishHex();
  static std::string HexOf(THashAlgorithm algorithm, std::string_view bytes);

 private:
  struct State;
  THashAlgorithm algorithm_;
  std::unique_ptr<State> state_;
};

}  // namespace ridola
