#pragma once
// The inner loops of the hashes, one per instruction set; hashes.cpp picks
// one at run time. Internal to common/.
#include <cstddef>
#include <cstdint>

namespace ridola::hash_kernels {

// Each CRC kernel takes and returns the running register (the inverted CRC).
using CrcKernel = uint32_t (*)(uint32_t crc, const uint8_t* p, std::size_t n);
// Each block kernel compresses `blocks` 64-byte blocks into `state`.
using BlockKernel = void (*)(uint32_t* state, const uint8_t* p, std::size_t blocks);

uint32_t CrcPortable(uint32_t crc, const uint8_t* p, std::size_t n);
void Sha1Portable(uint32_t* state, const uint8_t* p, std::size_t blocks);

#if defined(__x86_64__) || defined(__i386__)
#define RIDOLA_HASH_X86 1
// Carry-less multiplication folding on 128-, 256- and 512-bit registers.
uint32_t CrcPclmul(uint32_t crc, const uint8_t* p, std::size_t n);
uint32_t CrcVpclmul256(uint32_t crc, const uint8_t* p, std::size_t n);
uint32_t CrcVpclmul512(uint32_t crc, const uint8_t* p, std::size_t n);
// The processor's SHA extensions.
void Sha1ShaNi(uint32_t* state, const uint8_t* p, std::size_t blocks);
#endif

}  // namespace ridola::hash_kernels
