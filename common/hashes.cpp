#include "common/hashes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "common/hash_kernels.h"

#ifdef RIDOLA_HASH_X86
#include <cpuid.h>
#endif

namespace ridola {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

inline uint32_t Load32Le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint32_t Load32Be(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t Load64Le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t Rotl(uint32_t x, int n) { return std::rotl(x, n); }

// Adds a block's working variables to the state.
template <std::size_t N>
inline void AddTo(uint32_t* state, const std::array<uint32_t, N>& block) {
  for (std::size_t i = 0; i < N; ++i) state[i] += block[i];
}

// ---- CRC-32, reflected polynomial 0xEDB88320, slicing by sixteen ----

struct CrcTables {
  uint32_t t[16][256];
};

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 16; ++s) tables.t[s][i] = (tables.t[s - 1][i] >> 8) ^ tables.t[0][tables.t[s - 1][i] & 0xFF];
  return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

}  // namespace

uint32_t hash_kernels::CrcPortable(uint32_t crc, const uint8_t* p, std::size_t n) {
  while (n >= 16) {
    const uint64_t lo = Load64Le(p) ^ crc;
    const uint64_t hi = Load64Le(p + 8);
    crc = kCrc.t[15][lo & 0xFF] ^ kCrc.t[14][(lo >> 8) & 0xFF] ^ kCrc.t[13][(lo >> 16) & 0xFF] ^
          kCrc.t[12][(lo >> 24) & 0xFF] ^ kCrc.t[11][(lo >> 32) & 0xFF] ^ kCrc.t[10][(lo >> 40) & 0xFF] ^
          kCrc.t[9][(lo >> 48) & 0xFF] ^ kCrc.t[8][lo >> 56] ^ kCrc.t[7][hi & 0xFF] ^ kCrc.t[6][(hi >> 8) & 0xFF] ^
          kCrc.t[5][(hi >> 16) & 0xFF] ^ kCrc.t[4][(hi >> 24) & 0xFF] ^ kCrc.t[3][(hi >> 32) & 0xFF] ^
          kCrc.t[2][(hi >> 40) & 0xFF] ^ kCrc.t[1][(hi >> 48) & 0xFF] ^ kCrc.t[0][hi >> 56];
    p += 16;
    n -= 16;
  }
  while (n--) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {

// ---- Shared Merkle-Damgard buffering for the 64-byte-block digests ----

// Feeds whole blocks to `compress` and keeps the remainder in `buffer`.
template <typename Compress>
void Absorb(uint8_t* buffer, std::size_t& buffered, uint64_t& total, const void* data, std::size_t length,
            Compress&& compress) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total += length;
  if (buffered > 0) {
    const std::size_t take = std::min<std::size_t>(64 - buffered, length);
    std::memcpy(buffer + buffered, p, take);
    buffered += take;
    p += take;
    length -= take;
    if (buffered < 64) return;
    compress(buffer, 1);
    buffered = 0;
  }
  if (length >= 64) {
    compress(p, length / 64);
    p += length / 64 * 64;
    length %= 64;
  }
  if (length > 0) {
    std::memcpy(buffer, p, length);
    buffered = length;
  }
}

// Appends the 0x80 byte, zero padding and the bit length (little or big endian).
template <typename Compress>
void Pad(uint8_t* buffer, std::size_t buffered, uint64_t total, bool bigEndianLength, Compress&& compress) {
  buffer[buffered++] = 0x80;
  if (buffered > 56) {
    std::memset(buffer + buffered, 0, 64 - buffered);
    compress(buffer, 1);
    buffered = 0;
  }
  std::memset(buffer + buffered, 0, 56 - buffered);
  const uint64_t bits = total * 8;
  for (int i = 0; i < 8; ++i)
    buffer[56 + i] = static_cast<uint8_t>(bigEndianLength ? bits >> (56 - 8 * i) : bits >> (8 * i));
  compress(buffer, 1);
}

// ---- MD4 (RFC 1320) ----

void Md4Compress(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32Le(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#define R1(a, b, c, d, k, s) a = Rotl(a + ((b & c) | (~b & d)) + x[k], s)
#define R2(a, b, c, d, k, s) a = Rotl(a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999u, s)
#define R3(a, b, c, d, k, s) a = Rotl(a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1u, s)
    for (int i = 0; i < 16; i += 4) {
      R1(a, b, c, d, i, 3);
      R1(d, a, b, c, i + 1, 7);
      R1(c, d, a, b, i + 2, 11);
      R1(b, c, d, a, i + 3, 19);
    }
    for (int i = 0; i < 4; ++i) {
      R2(a, b, c, d, i, 3);
      R2(d, a, b, c, i + 4, 5);
      R2(c, d, a, b, i + 8, 9);
      R2(b, c, d, a, i + 12, 13);
    }
    static const int order[4] = {0, 2, 1, 3};
    for (int j = 0; j < 4; ++j) {
      const int i = order[j];
      R3(a, b, c, d, i, 3);
      R3(d, a, b, c, i + 8, 9);
      R3(c, d, a, b, i + 4, 11);
      R3(b, c, d, a, i + 12, 15);
    }
#undef R1
#undef R2
#undef R3
    AddTo<4>(state, {a, b, c, d});
  }
}

// ---- MD5 (RFC 1321) ----

void Md5Compress(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// The message word and constant are added first, and the parts of each
// function that do not wait for the previous round's result (b) next, to
// keep the dependency chain from round to round short.
#define STEP(f, a, b, c, d, k, t, s) \
  a += Load32Le(p + 4 * (k)) + t;    \
  f(a, b, c, d);                     \
  a = b + Rotl(a, s)
#define F(a, x, y, z) a += z ^ (x & (y ^ z))
#define G(a, x, y, z) \
  a += y & ~z;        \
  a += x & z
#define H(a, x, y, z) a += x ^ (y ^ z)
#define I(a, x, y, z) a += y ^ (x | ~z)
    STEP(F, a, b, c, d, 0, 0xd76aa478u, 7);
    STEP(F, d, a, b, c, 1, 0xe8c7b756u, 12);
    STEP(F, c, d, a, b, 2, 0x242070dbu, 17);
    STEP(F, b, c, d, a, 3, 0xc1bdceeeu, 22);
    STEP(F, a, b, c, d, 4, 0xf57c0fafu, 7);
    STEP(F, d, a, b, c, 5, 0x4787c62au, 12);
    STEP(F, c, d, a, b, 6, 0xa8304613u, 17);
    STEP(F, b, c, d, a, 7, 0xfd469501u, 22);
    STEP(F, a, b, c, d, 8, 0x698098d8u, 7);
    STEP(F, d, a, b, c, 9, 0x8b44f7afu, 12);
    STEP(F, c, d, a, b, 10, 0xffff5bb1u, 17);
    STEP(F, b, c, d, a, 11, 0x895cd7beu, 22);
    STEP(F, a, b, c, d, 12, 0x6b901122u, 7);
    STEP(F, d, a, b, c, 13, 0xfd987193u, 12);
    STEP(F, c, d, a, b, 14, 0xa679438eu, 17);
    STEP(F, b, c, d, a, 15, 0x49b40821u, 22);
    STEP(G, a, b, c, d, 1, 0xf61e2562u, 5);
    STEP(G, d, a, b, c, 6, 0xc040b340u, 9);
    STEP(G, c, d, a, b, 11, 0x265e5a51u, 14);
    STEP(G, b, c, d, a, 0, 0xe9b6c7aau, 20);
    STEP(G, a, b, c, d, 5, 0xd62f105du, 5);
    STEP(G, d, a, b, c, 10, 0x02441453u, 9);
    STEP(G, c, d, a, b, 15, 0xd8a1e681u, 14);
    STEP(G, b, c, d, a, 4, 0xe7d3fbc8u, 20);
    STEP(G, a, b, c, d, 9, 0x21e1cde6u, 5);
    STEP(G, d, a, b, c, 14, 0xc33707d6u, 9);
    STEP(G, c, d, a, b, 3, 0xf4d50d87u, 14);
    STEP(G, b, c, d, a, 8, 0x455a14edu, 20);
    STEP(G, a, b, c, d, 13, 0xa9e3e905u, 5);
    STEP(G, d, a, b, c, 2, 0xfcefa3f8u, 9);
    STEP(G, c, d, a, b, 7, 0x676f02d9u, 14);
    STEP(G, b, c, d, a, 12, 0x8d2a4c8au, 20);
    STEP(H, a, b, c, d, 5, 0xfffa3942u, 4);
    STEP(H, d, a, b, c, 8, 0x8771f681u, 11);
    STEP(H, c, d, a, b, 11, 0x6d9d6122u, 16);
    STEP(H, b, c, d, a, 14, 0xfde5380cu, 23);
    STEP(H, a, b, c, d, 1, 0xa4beea44u, 4);
    STEP(H, d, a, b, c, 4, 0x4bdecfa9u, 11);
    STEP(H, c, d, a, b, 7, 0xf6bb4b60u, 16);
    STEP(H, b, c, d, a, 10, 0xbebfbc70u, 23);
    STEP(H, a, b, c, d, 13, 0x289b7ec6u, 4);
    STEP(H, d, a, b, c, 0, 0xeaa127fau, 11);
    STEP(H, c, d, a, b, 3, 0xd4ef3085u, 16);
    STEP(H, b, c, d, a, 6, 0x04881d05u, 23);
    STEP(H, a, b, c, d, 9, 0xd9d4d039u, 4);
    STEP(H, d, a, b, c, 12, 0xe6db99e5u, 11);
    STEP(H, c, d, a, b, 15, 0x1fa27cf8u, 16);
    STEP(H, b, c, d, a, 2, 0xc4ac5665u, 23);
    STEP(I, a, b, c, d, 0, 0xf4292244u, 6);
    STEP(I, d, a, b, c, 7, 0x432aff97u, 10);
    STEP(I, c, d, a, b, 14, 0xab9423a7u, 15);
    STEP(I, b, c, d, a, 5, 0xfc93a039u, 21);
    STEP(I, a, b, c, d, 12, 0x655b59c3u, 6);
    STEP(I, d, a, b, c, 3, 0x8f0ccc92u, 10);
    STEP(I, c, d, a, b, 10, 0xffeff47du, 15);
    STEP(I, b, c, d, a, 1, 0x85845dd1u, 21);
    STEP(I, a, b, c, d, 8, 0x6fa87e4fu, 6);
    STEP(I, d, a, b, c, 15, 0xfe2ce6e0u, 10);
    STEP(I, c, d, a, b, 6, 0xa3014314u, 15);
    STEP(I, b, c, d, a, 13, 0x4e0811a1u, 21);
    STEP(I, a, b, c, d, 4, 0xf7537e82u, 6);
    STEP(I, d, a, b, c, 11, 0xbd3af235u, 10);
    STEP(I, c, d, a, b, 2, 0x2ad7d2bbu, 15);
    STEP(I, b, c, d, a, 9, 0xeb86d391u, 21);
#undef STEP
#undef F
#undef G
#undef H
#undef I
    AddTo<4>(state, {a, b, c, d});
  }
}

}  // namespace

// ---- SHA-1 (FIPS 180-1) ----

void hash_kernels::Sha1Portable(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = Load32Be(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
// Message word i: one of the block's first 16, or the next one made from them.
#define W(i) \
  ((i) < 16 ? w[i] : (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1)))
#define R(a, b, c, d, e, f, k, x)    \
  e += Rotl(a, 5) + (f) + (k) + (x); \
  b = Rotl(b, 30)
#define F1(b, c, d) (d ^ (b & (c ^ d)))
#define F2(b, c, d) (b ^ c ^ d)
#define F3(b, c, d) ((b & c) | (d & (b | c)))
#define ROUNDS5(f, k, i)                     \
  R(a, b, c, d, e, f(b, c, d), k, W(i));     \
  R(e, a, b, c, d, f(a, b, c), k, W(i + 1)); \
  R(d, e, a, b, c, f(e, a, b), k, W(i + 2)); \
  R(c, d, e, a, b, f(d, e, a), k, W(i + 3)); \
  R(b, c, d, e, a, f(c, d, e), k, W(i + 4))
#define ROUNDS20(f, k, i) \
  ROUNDS5(f, k, i);       \
  ROUNDS5(f, k, i + 5);   \
  ROUNDS5(f, k, i + 10);  \
  ROUNDS5(f, k, i + 15)
    ROUNDS20(F1, 0x5A827999u, 0);
    ROUNDS20(F2, 0x6ED9EBA1u, 20);
    ROUNDS20(F3, 0x8F1BBCDCu, 40);
    ROUNDS20(F2, 0xCA62C1D6u, 60);
#undef W
#undef R
#undef F1
#undef F2
#undef F3
#undef ROUNDS5
#undef ROUNDS20
    AddTo<5>(state, {a, b, c, d, e});
  }
}

// ---- Choice of code path ----

namespace {

struct CpuFeatures {
  bool pclmul = false;
  bool vpclmul256 = false;
  bool vpclmul512 = false;
  bool sha = false;
};

CpuFeatures DetectCpu() {
  CpuFeatures cpu;
#ifdef RIDOLA_HASH_X86
  // The AVX checks include the operating system saving the wide registers.
  __builtin_cpu_init();
  const bool sse41 = __builtin_cpu_supports("sse4.1");
  cpu.pclmul = sse41 && __builtin_cpu_supports("pclmul");
  // Asked of the processor itself: not every compiler knows "sha" as a feature name.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  cpu.sha = sse41 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
  cpu.vpclmul256 = cpu.pclmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
  cpu.vpclmul512 = cpu.vpclmul256 && __builtin_cpu_supports("avx512f");
#endif
  return cpu;
}

const CpuFeatures& Cpu() {
  static const CpuFeatures cpu = DetectCpu();
  return cpu;
}

struct CrcEngine {
  hash_kernels::CrcKernel kernel;
  const char* name;
};
struct BlockEngine {
  hash_kernels::BlockKernel kernel;
  const char* name;
};

constexpr CrcEngine kCrcPortable{hash_kernels::CrcPortable, "portable"};
constexpr BlockEngine kSha1Portable{hash_kernels::Sha1Portable, "portable"};
#ifdef RIDOLA_HASH_X86
constexpr CrcEngine kCrcPclmul{hash_kernels::CrcPclmul, "PCLMULQDQ"};
constexpr CrcEngine kCrcVpclmul256{hash_kernels::CrcVpclmul256, "VPCLMULQDQ (AVX2)"};
constexpr CrcEngine kCrcVpclmul512{hash_kernels::CrcVpclmul512, "VPCLMULQDQ (AVX-512)"};
constexpr BlockEngine kSha1ShaNi{hash_kernels::Sha1ShaNi, "SHA extensions"};
#endif

// Empty until the first use picks the best.
std::atomic<const CrcEngine*> gCrc{nullptr};
std::atomic<const BlockEngine*> gSha1{nullptr};

template <typename Engine>
const Engine& Now(const std::atomic<const Engine*>& engine) {
  const Engine* e = engine.load(std::memory_order_acquire);
  if (!e) {
    LimitHashAcceleration(HashAcceleration::k512);
    e = engine.load(std::memory_order_acquire);
  }
  return *e;
}

}  // namespace

HashAcceleration SupportedHashAcceleration() {
  const CpuFeatures& cpu = Cpu();
  if (cpu.vpclmul512) return HashAcceleration::k512;
  if (cpu.vpclmul256) return HashAcceleration::k256;
  if (cpu.pclmul || cpu.sha) return HashAcceleration::k128;
  return HashAcceleration::kPortable;
}

HashAcceleration LimitHashAcceleration(HashAcceleration cap) {
  const HashAcceleration level = std::min(cap, SupportedHashAcceleration());
  const CrcEngine* crc = &kCrcPortable;
  const BlockEngine* sha1 = &kSha1Portable;
#ifdef RIDOLA_HASH_X86
  const CpuFeatures& cpu = Cpu();
  if (level >= HashAcceleration::k128 && cpu.pclmul) crc = &kCrcPclmul;
  if (level >= HashAcceleration::k256 && cpu.vpclmul256) crc = &kCrcVpclmul256;
  if (level >= HashAcceleration::k512 && cpu.vpclmul512) crc = &kCrcVpclmul512;
  if (level >= HashAcceleration::k128 && cpu.sha) sha1 = &kSha1ShaNi;
#endif
  gCrc.store(crc, std::memory_order_release);
  gSha1.store(sha1, std::memory_order_release);
  return level;
}

// ---- Crc32 ----

void Crc32::Update(const void* data, std::size_t length) {
  crc_ = ~Now(gCrc).kernel(~crc_, static_cast<const uint8_t*>(data), length);
}
const char* Crc32::Engine() { return Now(gCrc).name; }
uint32_t Crc32::Value() const { return crc_; }
void Crc32::Reset() { crc_ = 0; }
uint32_t Crc32::Of(std::string_view bytes) {
  Crc32 c;
  c.Update(bytes.data(), bytes.size());
  return c.Value();
}

// ---- Md4, Md5 and Sha1 ----

struct Md4Algorithm {
  static constexpr std::array<uint32_t, 4> kStart = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  static constexpr bool kBigEndian = false;
  static void Compress(uint32_t* state, const uint8_t* p, std::size_t blocks) { Md4Compress(state, p, blocks); }
};

struct Md5Algorithm {
  static constexpr std::array<uint32_t, 4> kStart = Md4Algorithm::kStart;
  static constexpr bool kBigEndian = false;
  static void Compress(uint32_t* state, const uint8_t* p, std::size_t blocks) { Md5Compress(state, p, blocks); }
};

struct Sha1Algorithm {
  static constexpr std::array<uint32_t, 5> kStart = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  static constexpr bool kBigEndian = true;
  static void Compress(uint32_t* state, const uint8_t* p, std::size_t blocks) { Now(gSha1).kernel(state, p, blocks); }
};

template <typename Algorithm, std::size_t StateWords, std::size_t DigestBytes>
void BlockDigest<Algorithm, StateWords, DigestBytes>::Reset() {
  state_ = Algorithm::kStart;
  buffered_ = 0;
  total_ = 0;
}

template <typename Algorithm, std::size_t StateWords, std::size_t DigestBytes>
void BlockDigest<Algorithm, StateWords, DigestBytes>::Update(const void* data, std::size_t length) {
  Absorb(buffer_, buffered_, total_, data, length,
         [this](const uint8_t* p, std::size_t n) { Algorithm::Compress(state_.data(), p, n); });
}

template <typename Algorithm, std::size_t StateWords, std::size_t DigestBytes>
auto BlockDigest<Algorithm, StateWords, DigestBytes>::Finish() -> Digest {
  Pad(buffer_, buffered_, total_, Algorithm::kBigEndian,
      [this](const uint8_t* p, std::size_t n) { Algorithm::Compress(state_.data(), p, n); });
  Digest d;
  for (std::size_t i = 0; i < DigestBytes; ++i) {
    const int shift = Algorithm::kBigEndian ? 24 - 8 * (i % 4) : 8 * (i % 4);
    d[i] = static_cast<uint8_t>(state_[i / 4] >> shift);
  }
  Reset();
  return d;
}

template <typename Algorithm, std::size_t StateWords, std::size_t DigestBytes>
auto BlockDigest<Algorithm, StateWords, DigestBytes>::Of(std::string_view bytes) -> Digest {
  BlockDigest h;
  h.Update(bytes.data(), bytes.size());
  return h.Finish();
}

template class BlockDigest<Md4Algorithm, 4, 16>;
template class BlockDigest<Md5Algorithm, 4, 16>;
template class BlockDigest<Sha1Algorithm, 5, 20>;

const char* Sha1::Engine() { return Now(gSha1).name; }

std::string ToHex(const uint8_t* bytes, std::size_t length, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace ridola
