// CRC-32 and SHA-1 on the x86 instructions made for them. Every function
// carries its own target attribute, so the file builds with the project's
// generic flags; hashes.cpp calls one only after checking the processor.
#include "common/hash_kernels.h"

#ifdef RIDOLA_HASH_X86

#include <immintrin.h>

#include <utility>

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

#define RIDOLA_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define RIDOLA_TARGET_CLMUL256 __attribute__((target("avx2,vpclmulqdq,pclmul")))
#define RIDOLA_TARGET_CLMUL512 __attribute__((target("avx512f,vpclmulqdq,pclmul")))

// The steps of the folding on each register width, as overloads on the lane
// type so that one loop (FoldInput below) serves all three. Lanes go by
// reference: a 256- or 512-bit value passed by value between functions of
// different targets would change the calling convention.

RIDOLA_TARGET_CLMUL inline void Load(__m128i& lane, const uint8_t* p) {
  lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
RIDOLA_TARGET_CLMUL256 inline void Load(__m256i& lane, const uint8_t* p) {
  lane = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
RIDOLA_TARGET_CLMUL512 inline void Load(__m512i& lane, const uint8_t* p) { lane = _mm512_loadu_si512(p); }

RIDOLA_TARGET_CLMUL inline void Store(uint8_t* p, const __m128i& lane) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), lane);
}
RIDOLA_TARGET_CLMUL256 inline void Store(uint8_t* p, const __m256i& lane) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), lane);
}
RIDOLA_TARGET_CLMUL512 inline void Store(uint8_t* p, const __m512i& lane) { _mm512_store_si512(p, lane); }

// The CRC register joins the message as its first 32 bits.
RIDOLA_TARGET_CLMUL inline void AddRegister(__m128i& lane, uint32_t crc) {
  lane = _mm_xor_si128(lane, _mm_cvtsi32_si128(static_cast<int>(crc)));
}
RIDOLA_TARGET_CLMUL256 inline void AddRegister(__m256i& lane, uint32_t crc) {
  lane = _mm256_xor_si256(lane, _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
}
RIDOLA_TARGET_CLMUL512 inline void AddRegister(__m512i& lane, uint32_t crc) {
  lane = _mm512_xor_si512(lane, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
}

// The key in every 128-bit part of the lane.
RIDOLA_TARGET_CLMUL inline void SetKey(__m128i& key, FoldKey k) {
  key = _mm_set_epi64x(static_cast<long long>(k.second), static_cast<long long>(k.first));
}
RIDOLA_TARGET_CLMUL256 inline void SetKey(__m256i& key, FoldKey k) {
  __m128i part;
  SetKey(part, k);
  key = _mm256_broadcastsi128_si256(part);
}
RIDOLA_TARGET_CLMUL512 inline void SetKey(__m512i& key, FoldKey k) {
  const auto first = static_cast<long long>(k.first), second = static_cast<long long>(k.second);
  key = _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

// `acc` moved forward by the key's distance, plus `data` at the new place.
RIDOLA_TARGET_CLMUL inline void Fold(__m128i& acc, const __m128i& key, const __m128i& data) {
  const __m128i first = _mm_clmulepi64_si128(acc, key, 0x00);
  const __m128i second = _mm_clmulepi64_si128(acc, key, 0x11);
  acc = _mm_xor_si128(_mm_xor_si128(first, second), data);
}
RIDOLA_TARGET_CLMUL256 inline void Fold(__m256i& acc, const __m256i& key, const __m256i& data) {
  const __m256i first = _mm256_clmulepi64_epi128(acc, key, 0x00);
  const __m256i second = _mm256_clmulepi64_epi128(acc, key, 0x11);
  acc = _mm256_xor_si256(_mm256_xor_si256(first, second), data);
}
RIDOLA_TARGET_CLMUL512 inline void Fold(__m512i& acc, const __m512i& key, const __m512i& data) {
  const __m512i first = _mm512_clmulepi64_epi128(acc, key, 0x00);
  const __m512i second = _mm512_clmulepi64_epi128(acc, key, 0x11);
  acc = _mm512_ternarylogic_epi64(first, second, data, 0x96);  // three-way xor
}

// Folds the lane at `p` into `acc`. Always inlined, like FoldInput below.
template <typename Lane>
__attribute__((always_inline)) inline void FoldAt(Lane& acc, const Lane& key, const uint8_t* p) {
  Lane data;
  Load(data, p);
  Fold(acc, key, data);
}

// Asks for the input 4 KiB ahead of the folding: from memory, the folds
// would otherwise spend much of their time waiting for data.
__attribute__((always_inline)) inline void PrefetchAhead(const uint8_t* p, std::size_t bytes) {
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(p) + 4096;  // may lie past the input: only a hint
  for (std::size_t at = 0; at < bytes; at += 64) _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
}

// Folds the whole 16-byte pieces of p[0..n) into `lane`.
RIDOLA_TARGET_CLMUL inline __m128i FoldPieces(__m128i lane, const uint8_t* p, std::size_t n) {
  __m128i key;
  SetKey(key, kFold128);
  for (; n >= 16; p += 16, n -= 16) FoldAt(lane, key, p);
  return lane;
}

// Folds the stored wide lane (`width` bytes) into 128 bits and the remaining
// whole 16-byte pieces of the input after it, then lets the portable code
// reduce the lane and take the last few bytes.
RIDOLA_TARGET_CLMUL uint32_t FinishLane(const uint8_t* lane, std::size_t width, const uint8_t* p, std::size_t n) {
  __m128i x;
  Load(x, lane);
  x = FoldPieces(FoldPieces(x, lane + 16, width - 16), p, n);
  p += n / 16 * 16;
  n %= 16;
  alignas(16) uint8_t bytes[16];
  Store(bytes, x);
  return CrcPortable(CrcPortable(0, bytes, 16), p, n);
}

// The CRC of p[0..n), n at least four lanes, on lanes of type `Lane`: four
// lanes fold in parallel over the input, then into one, which takes the
// remaining whole lanes. Always inlined into the kernel of its width, whose
// target attribute then covers the steps above.
template <typename Lane>
__attribute__((always_inline)) inline uint32_t FoldInput(uint32_t crc, const uint8_t* p, std::size_t n) {
  constexpr std::size_t width = sizeof(Lane);
  constexpr FoldKey four = MakeKey(4 * 8 * width), one = MakeKey(8 * width);
  Lane x0, x1, x2, x3, keyFour, keyOne;
  Load(x0, p);
  AddRegister(x0, crc);
  Load(x1, p + width);
  Load(x2, p + 2 * width);
  Load(x3, p + 3 * width);
  p += 4 * width;
  n -= 4 * width;
  SetKey(keyFour, four);
  for (; n >= 4 * width; p += 4 * width, n -= 4 * width) {
    PrefetchAhead(p, 4 * width);
    FoldAt(x0, keyFour, p);
    FoldAt(x1, keyFour, p + width);
    FoldAt(x2, keyFour, p + 2 * width);
    FoldAt(x3, keyFour, p + 3 * width);
  }
  SetKey(keyOne, one);
  Fold(x0, keyOne, x1);
  Fold(x0, keyOne, x2);
  Fold(x0, keyOne, x3);
  for (; n >= width; p += width, n -= width) FoldAt(x0, keyOne, p);
  alignas(width) uint8_t lane[width];
  Store(lane, x0);
  return FinishLane(lane, width, p, n);
}

}  // namespace

RIDOLA_TARGET_CLMUL uint32_t CrcPclmul(uint32_t crc, const uint8_t* p, std::size_t n) {
  if (n < 64) return CrcPortable(crc, p, n);
  return FoldInput<__m128i>(crc, p, n);
}

RIDOLA_TARGET_CLMUL256 uint32_t CrcVpclmul256(uint32_t crc, const uint8_t* p, std::size_t n) {
  if (n < 128) return CrcPclmul(crc, p, n);
  return FoldInput<__m256i>(crc, p, n);
}

RIDOLA_TARGET_CLMUL512 uint32_t CrcVpclmul512(uint32_t crc, const uint8_t* p, std::size_t n) {
  if (n < 256) return CrcPclmul(crc, p, n);
  return FoldInput<__m512i>(crc, p, n);
}

// ---- SHA-1 on the SHA extensions ----
//
// The registers hold A..D with A in the top 32 bits, E in the top 32 bits of
// its own register, and four message words with the first on top. Each
// sha1rnds4 does four rounds; sha1nexte adds the next E (A of four rounds
// ago, rotated) to the next four words; sha1msg1/sha1msg2 extend the message.

#define RIDOLA_TARGET_SHA __attribute__((target("sha,sse4.1")))

namespace {

// Rounds 4 * Group to 4 * Group + 3 (Group 1 to 19) on the message words in
// w[Group % 4], which from Group 4 on are first made from the four groups of
// words before them. Always inlined, so that `w` stays in registers.
template <int Group>
RIDOLA_TARGET_SHA __attribute__((always_inline)) inline void Sha1FourRounds(__m128i (&w)[4], __m128i& abcd,
                                                                            __m128i& prev) {
  __m128i& words = w[Group % 4];
  if constexpr (Group >= 4)
    words = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(words, w[(Group + 1) % 4]), w[(Group + 2) % 4]),
                               w[(Group + 3) % 4]);
  const __m128i ew = _mm_sha1nexte_epu32(prev, words);
  prev = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, ew, Group / 5);  // the round function changes every 20 rounds
}

template <int... Group>
RIDOLA_TARGET_SHA __attribute__((always_inline)) inline void Sha1RoundsAfterFirst(
    __m128i (&w)[4], __m128i& abcd, __m128i& prev, std::integer_sequence<int, Group...>) {
  (Sha1FourRounds<Group + 1>(w, abcd, prev), ...);
}

}  // namespace

RIDOLA_TARGET_SHA void Sha1ShaNi(uint32_t* state, const uint8_t* p, std::size_t blocks) {
  // Big-endian words, the first one on top: all 16 bytes reversed.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abcdStart = abcd, eStart = e;
    const __m128i* m = reinterpret_cast<const __m128i*>(p);
    __m128i w[4];
    for (int i = 0; i < 4; ++i) w[i] = _mm_shuffle_epi8(_mm_loadu_si128(m + i), reverse);
    // Rounds 0 to 3 take E itself; `prev` is A..D before the previous four
    // rounds, the source of the next E.
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e, w[0]), 0);
    Sha1RoundsAfterFirst(w, abcd, prev, std::make_integer_sequence<int, 19>{});
    e = _mm_sha1nexte_epu32(prev, eStart);
    abcd = _mm_add_epi32(abcd, abcdStart);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace ridola::hash_kernels

#endif  // RIDOLA_HASH_X86
