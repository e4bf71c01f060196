// CRC-32 and SHA-1 on the x86 instructions made for them. Every function
// carries its own target attribute, so the file builds with the project's
// generic flags; hashes.cpp calls one only after checking the processor.
#include "common/hash_kernels.h"

#ifdef RIDOLA_HASH_X86

#include <immintrin.h>

namespace ridola::hash_kernels {
namespace {

// ---- CRC-32 by folding ----
//
// The message is a polynomial over GF(2) and the CRC depends only on it
// modulo P. A 128-bit lane of the message moved forward by D bits is the
// lane times x^D; since only its remainder matters, the lane's two halves are
// multiplied by x^(D+64) mod P and x^D mod P instead, which keeps the product
// within 128 bits. Several lanes fold in parallel over the input, are folded
// into one at the end, and the portable code turns that last lane into the
// CRC register.

// x^n mod P in the CRC register's bit-reflected form (x^0 is the top bit).
constexpr uint32_t XPowModP(unsigned n) {
  uint32_t v = 0x80000000u;
  while (n--) v = (v >> 1) ^ ((v & 1) ? 0xEDB88320u : 0u);
  return v;
}

// Multipliers for moving a lane forward by `bits`: the first is for the
// lane's first 64 message bits, the second for its last 64. Each is one power
// lower than the plain x^(bits+64) and x^bits, because a carry-less product
// of two reflected operands comes out one bit position short.
struct FoldKey {
  uint64_t first;
  uint64_t second;
};
constexpr FoldKey MakeKey(unsigned bits) {
  return {uint64_t{XPowModP(bits + 63)} << 32, uint64_t{XPowModP(bits - 1)} << 32};
}
constexpr FoldKey kFold128 = MakeKey(128);
constexpr FoldKey kFold256 = MakeKey(256);
constexpr FoldKey kFold512 = MakeKey(512);
constexpr FoldKey kFold1024 = MakeKey(1024);
constexpr FoldKey kFold2048 = MakeKey(2048);

#define RIDOLA_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define RIDOLA_TARGET_CLMUL256 __attribute__((target("avx2,vpclmulqdq,pclmul")))
#define RIDOLA_TARGET_CLMUL512 __attribute__((target("avx512f,vpclmulqdq,pclmul")))

RIDOLA_TARGET_CLMUL inline __m128i Key128(FoldKey k) {
  return _mm_set_epi64x(static_cast<long long>(k.second), static_cast<long long>(k.first));
}

// `acc` moved forward by the key's distance, plus `data` at the new place.
RIDOLA_TARGET_CLMUL inline __m128i Fold(__m128i acc, __m128i key, __m128i data) {
  const __m128i first = _mm_clmulepi64_si128(acc, key, 0x00);
  const __m128i second = _mm_clmulepi64_si128(acc, key, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), data);
}

// Asks for the input 4 KiB ahead of the folding: from memory, the folds
// would otherwise spend much of their time waiting for data.
inline void PrefetchAhead(const uint8_t* p, std::size_t bytes) {
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(p) + 4096;  // may lie past the input: only a hint
  for (std::size_t at = 0; at < bytes; at += 64) _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
}

RIDOLA_TARGET_CLMUL inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the whole 16-byte pieces of p[0..n) into `lane`.
RIDOLA_TARGET_CLMUL inline __m128i FoldPieces(__m128i lane, const uint8_t* p, std::size_t n) {
  const __m128i key = Key128(kFold128);
  for (; n >= 16; p += 16, n -= 16) lane = Fold(lane, key, Load128(p));
  return lane;
}

// Folds in the remaining whole 16-byte pieces, then lets the portable code
// reduce the lane and take the last few bytes.
RIDOLA_TARGET_CLMUL uint32_t FinishLane(__m128i lane, const uint8_t* p, std::size_t n) {
  lane = FoldPieces(lane, p, n);
  p += n / 16 * 16;
  n %= 16;
  alignas(16) uint8_t bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lane);
  return CrcPortable(CrcPortable(0, bytes, 16), p, n);
}

RIDOLA_TARGET_CLMUL256 inline __m256i Fold(__m256i acc, __m256i key, __m256i data) {
  const __m256i first = _mm256_clmulepi64_epi128(acc, key, 0x00);
  const __m256i second = _mm256_clmulepi64_epi128(acc, key, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(first, second), data);
}

RIDOLA_TARGET_CLMUL256 inline __m256i Key256(FoldKey k) { return _mm256_broadcastsi128_si256(Key128(k)); }

RIDOLA_TARGET_CLMUL256 inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

RIDOLA_TARGET_CLMUL512 inline __m512i Fold(__m512i acc, __m512i key, __m512i data) {
  const __m512i first = _mm512_clmulepi64_epi128(acc, key, 0x00);
  const __m512i second = _mm512_clmulepi64_epi128(acc, key, 0x11);
  return _mm512_ternarylogic_epi64(first, second, data, 0x96);  // three-way xor
}

RIDOLA_TARGET_CLMUL512 inline __m512i Key512(FoldKey k) {
  const auto first = static_cast<long long>(k.first), second = static_cast<long long>(k.second);
  return _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

RIDOLA_TARGET_CLMUL512 inline __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

}  // namespace

RIDOLA_TARGET_CLMUL uint32_t CrcPclmul(uint32_t crc, const uint8_t* p, std::size_t n) {
  if (n < 64) return CrcPortable(crc, p, n);
  // The register joins the message as its first 32 bits.
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
  p += 64;
  n -= 64;
  const __m128i key512 = Key128(kFold512);
  for (; n >= 64; p += 64, n -= 64) {
    PrefetchAhead(p, 64);
    x0 = Fold(x0, key512, Load128(p));
    x1 = Fold(x1, key512, Load128(p + 16));
    x2 = Fold(x2, key512, Load128(p + 32));
    x3 = Fold(x3, key512, Load128(p + 48));
  }
  const __m128i key128 = Key128(kFold128);
  __m128i x = Fold(Fold(Fold(x0, key128, x1), key128, x2), key128, x3);
  return FinishLane(x, p, n);
}

RIDOLA_TARGET_CLMUL256 uint32_t CrcVpclmul256(uint32_t crc, const uint8_t* p, std::size_t n) {
  if (n < 128) return CrcPclmul(crc, p, n);
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i key1024 = Key256(kFold1024);
  for (; n >= 128; p += 128, n -= 128) {
    PrefetchAhead(p, 128);
    y0 = Fold(y0, key1024, Load256(p));
    y1 = Fold(y1, key1024, Load256(p + 32));
    y2 = Fold(y2, key1024, Load256(p + 64));
    y3 = Fold(y3, key1024, Load256(p + 96));
  }
  const __m256i key256 = Key256(kFold256);
  __m256i y = Fold(Fold(Fold(y0, key256, y1), key256, y2), key256, y3);
  for (; n >= 32; p += 32, n -= 32) y = Fold(y, key256, Load256(p));
  const __m128i x = Fold(_mm256_castsi256_si128(y), Key128(kFold128), _mm256_extracti128_si256(y, 1));
  return FinishLane(x, p, n);
}

RIDOLA_TARGET_CLMUL512 uint32_t CrcVpclmul512(uint32_t crc, const uint8_t* p, std::size_t n) {
  if (n < 256) return CrcPclmul(crc, p, n);
  __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i key2048 = Key512(kFold2048);
  for (; n >= 256; p += 256, n -= 256) {
    PrefetchAhead(p, 256);
    z0 = Fold(z0, key2048, Load512(p));
    z1 = Fold(z1, key2048, Load512(p + 64));
    z2 = Fold(z2, key2048, Load512(p + 128));
    z3 = Fold(z3, key2048, Load512(p + 192));
  }
  const __m512i key512 = Key512(kFold512);
  __m512i z = Fold(Fold(Fold(z0, key512, z1), key512, z2), key512, z3);
  for (; n >= 64; p += 64, n -= 64) z = Fold(z, key512, Load512(p));
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z);
  return FinishLane(FoldPieces(Load128(lanes), lanes + 16, 48), p, n);
}

// ---- SHA-1 on the SHA extensions ----
//
// The registers hold A..D with A in the top 32 bits, E in the top 32 bits of
// its own register, and four message words with the first on top. Each
// sha1rnds4 does four rounds; sha1nexte adds the next E (A of four rounds
// ago, rotated) to the next four words; sha1msg1/sha1msg2 extend the message.

#define RIDOLA_TARGET_SHA __attribute__((target("sha,sse4.1")))

RIDOLA_TARGET_SHA void Sha1ShaNi(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  // Big-endian words, the first one on top: all 16 bytes reversed.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abcdStart = abcd, eStart = e;
    const __m128i* m = reinterpret_cast<const __m128i*>(p);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(m), reverse);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(m + 1), reverse);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(m + 2), reverse);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(m + 3), reverse);
    __m128i prev;  // A..D before the previous four rounds, source of the next E
// Four rounds on words `w` (rounds 4 to 79), with function `f`.
#define RIDOLA_SHA1_ROUNDS(w, f)                     \
  {                                                  \
    const __m128i ew = _mm_sha1nexte_epu32(prev, w); \
    prev = abcd;                                     \
    abcd = _mm_sha1rnds4_epu32(abcd, ew, f);         \
  }
// The next four message words into `w0` from the four before them.
#define RIDOLA_SHA1_NEXT(w0, w1, w2, w3) w0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3)
    {
      const __m128i ew = _mm_add_epi32(e, w0);
      prev = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, ew, 0);
    }
    RIDOLA_SHA1_ROUNDS(w1, 0);
    RIDOLA_SHA1_ROUNDS(w2, 0);
    RIDOLA_SHA1_ROUNDS(w3, 0);
    RIDOLA_SHA1_NEXT(w0, w1, w2, w3);  // rounds 16-19
    RIDOLA_SHA1_ROUNDS(w0, 0);
    RIDOLA_SHA1_NEXT(w1, w2, w3, w0);
    RIDOLA_SHA1_ROUNDS(w1, 1);
    RIDOLA_SHA1_NEXT(w2, w3, w0, w1);
    RIDOLA_SHA1_ROUNDS(w2, 1);
    RIDOLA_SHA1_NEXT(w3, w0, w1, w2);
    RIDOLA_SHA1_ROUNDS(w3, 1);
    RIDOLA_SHA1_NEXT(w0, w1, w2, w3);
    RIDOLA_SHA1_ROUNDS(w0, 1);
    RIDOLA_SHA1_NEXT(w1, w2, w3, w0);
    RIDOLA_SHA1_ROUNDS(w1, 1);  // rounds 36-39
    RIDOLA_SHA1_NEXT(w2, w3, w0, w1);
    RIDOLA_SHA1_ROUNDS(w2, 2);
    RIDOLA_SHA1_NEXT(w3, w0, w1, w2);
    RIDOLA_SHA1_ROUNDS(w3, 2);
    RIDOLA_SHA1_NEXT(w0, w1, w2, w3);
    RIDOLA_SHA1_ROUNDS(w0, 2);
    RIDOLA_SHA1_NEXT(w1, w2, w3, w0);
    RIDOLA_SHA1_ROUNDS(w1, 2);
    RIDOLA_SHA1_NEXT(w2, w3, w0, w1);
    RIDOLA_SHA1_ROUNDS(w2, 2);  // rounds 56-59
    RIDOLA_SHA1_NEXT(w3, w0, w1, w2);
    RIDOLA_SHA1_ROUNDS(w3, 3);
    RIDOLA_SHA1_NEXT(w0, w1, w2, w3);
    RIDOLA_SHA1_ROUNDS(w0, 3);
    RIDOLA_SHA1_NEXT(w1, w2, w3, w0);
    RIDOLA_SHA1_ROUNDS(w1, 3);
    RIDOLA_SHA1_NEXT(w2, w3, w0, w1);
    RIDOLA_SHA1_ROUNDS(w2, 3);
    RIDOLA_SHA1_NEXT(w3, w0, w1, w2);
    RIDOLA_SHA1_ROUNDS(w3, 3);  // rounds 76-79
#undef RIDOLA_SHA1_ROUNDS
#undef RIDOLA_SHA1_NEXT
    e = _mm_sha1nexte_epu32(prev, eStart);
    abcd = _mm_add_epi32(abcd, abcdStart);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace ridola::hash_kernels

#endif  // RIDOLA_HASH_X86
