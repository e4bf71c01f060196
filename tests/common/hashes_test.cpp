#include "common/hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ridola {
namespace {

constexpr HashAcceleration kAllLevels[] = {HashAcceleration::kPortable, HashAcceleration::k128, HashAcceleration::k256,
                                           HashAcceleration::k512};

// Runs a test once on each code path this processor has, the portable one
// included, and puts the best back afterwards.
class HashPathTest : public testing::TestWithParam<HashAcceleration> {
 protected:
  void SetUp() override {
    if (GetParam() > SupportedHashAcceleration()) GTEST_SKIP() << "this processor lacks the instructions";
    ASSERT_EQ(LimitHashAcceleration(GetParam()), GetParam());
  }
  void TearDown() override { LimitHashAcceleration(HashAcceleration::k512); }
};

std::string LevelName(const testing::TestParamInfo<HashAcceleration>& info) {
  const char* names[] = {"Portable", "Bits128", "Bits256", "Bits512"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Paths, HashPathTest, testing::ValuesIn(kAllLevels), LevelName);

struct Vector {
  std::string input;
  const char* md4;
  const char* md5;
  const char* sha1;
};

std::string Million(char c) { return std::string(1000000, c); }

// The test suites of RFC 1320 and RFC 1321; SHA-1 values of FIPS 180-1 ("abc",
// the 448-bit message, a million "a"), the other SHA-1 values cross-checked.
const Vector kVectors[] = {
    {"", "31D6CFE0D16AE931B73C59D7E0C089C0", "D41D8CD98F00B204E9800998ECF8427E",
     "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"a", "BDE52CB31DE33E46245E05FBDBD6FB24", "0CC175B9C0F1B6A831C399E269772661",
     "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8"},
    {"abc", "A448017AAF21D8525FC10AE87AA6729D", "900150983CD24FB0D6963F7D28E17F72",
     "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"message digest", "D9130A8164549FE818874806E1C7014B", "F96B697D7CB7938D525A2F31AAF161D0",
     "C12252CEDA8BE8994D5FA0290A47231C1D16AAE3"},
    {"abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9", "C3FCD3D76192E4007DFB496CCA67E13B",
     "32D10C7B8CF96570CA04CE37F2A19D84240D3A89"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043F8582F241DB351CE627E153E7F0E4",
     "D174AB98D277D9F5A5611C2C9F419D9F", "761C457BF73B14D27E9E9265C46F4B4DDA11F940"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "E33B4DDC9C38F2199C3E7B164FCC0536", "57EDF4A22BE3C955AC49DA2E2107B67A",
     "50ABF5706A150990A08B2C5EA40FA0E585554732"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "4691A9EC81B1A6BD1AB8557240B245C5",
     "8215EF0796A20BCAAAE116D3876C664A", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {Million('a'), "BBCE80CC6BB65E5C6745E30D4EECA9A4", "7707D6AE4E027C70EEA2A935C2296F21",
     "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
};

// Feeds the input in pieces of `piece` bytes, so block boundaries and the
// internal buffer are crossed in every possible way.
template <typename Hash>
std::string InPieces(const std::string& input, std::size_t piece) {
  Hash h;
  for (std::size_t i = 0; i < input.size(); i += piece) h.Update(input.data() + i, std::min(piece, input.size() - i));
  return ToHex(h.Finish());
}

TEST_P(HashPathTest, StandardVectorsWholeAndInPieces) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.input.substr(0, 40));
    EXPECT_EQ(ToHex(Md4::Of(v.input)), v.md4);
    EXPECT_EQ(ToHex(Md5::Of(v.input)), v.md5);
    EXPECT_EQ(ToHex(Sha1::Of(v.input)), v.sha1);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
      if (v.input.size() > 100000 && piece < 63) continue;
      SCOPED_TRACE(piece);
      EXPECT_EQ(InPieces<Md4>(v.input, piece), v.md4);
      EXPECT_EQ(InPieces<Md5>(v.input, piece), v.md5);
      EXPECT_EQ(InPieces<Sha1>(v.input, piece), v.sha1);
    }
  }
}

TEST_P(HashPathTest, PaddingBoundaryLengths) {
  // 55 bytes leave room for the length in the last block, 56 and 64 do not.
  const struct {
    std::size_t length;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65", "C1C8BBDC22796E28C0E15163D20899B65621D65A"},
      {56, "3B0C8AC703F828B04C6C197006D17218", "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
      {64, "014842D480B571495A4A0363793F7367", "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string input(c.length, 'a');
    EXPECT_EQ(ToHex(Md5::Of(input)), c.md5);
    EXPECT_EQ(ToHex(Sha1::Of(input)), c.sha1);
  }
}

TEST(HashesTest, FinishLeavesTheObjectReadyForTheNextMessage) {
  Md5 h;
  h.Update("junk", 4);
  h.Finish();
  h.Update("abc", 3);
  EXPECT_EQ(ToHex(h.Finish(), false), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_P(HashPathTest, Crc32CheckValueAndPieces) {
  EXPECT_EQ(Crc32::Of("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32::Of(""), 0u);
  EXPECT_EQ(Crc32::Of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  for (std::size_t piece : {1u, 5u, 8u, 9u}) {
    Crc32 c;
    for (std::size_t i = 0; i < text.size(); i += piece) c.Update(text.data() + i, std::min(piece, text.size() - i));
    EXPECT_EQ(c.Value(), 0x414FA339u) << piece;
  }
  Crc32 c;
  c.Update("x", 1);
  c.Reset();
  c.Update("123456789", 9);
  EXPECT_EQ(c.Value(), 0xCBF43926u);
}

// A megabyte and a bit from a 64-bit LCG (x = x * 6364136223846793005 +
// 1442695040888963407, first x 0x2545F4914F6CDD1D, top byte of each x); the
// expected values are those of sha1sum, md5sum and Python's zlib.crc32 over
// the same bytes.
std::string LcgBytes() {
  std::string bytes(1048583, '\0');
  uint64_t x = 0x2545F4914F6CDD1Dull;
  for (char& b : bytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<char>(x >> 56);
  }
  return bytes;
}

// Feeds `bytes` in pieces whose sizes cycle through `sizes`.
template <typename Hash>
void FeedInPieces(Hash& h, std::string_view bytes, const std::vector<std::size_t>& sizes) {
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], bytes.size() - at);
    h.Update(bytes.data() + at, n);
    at += n;
  }
}

TEST_P(HashPathTest, LongInputWholeAndInOddPiecesAtOddAddresses) {
  const std::string data = LcgBytes();
  ASSERT_EQ(ToHex(reinterpret_cast<const uint8_t*>(data.data()), 8, false), "7837e19ce0595900");
  // Sizes around the 16-, 64- and 256-byte strides of the wide paths.
  const std::vector<std::vector<std::size_t>> pieceSizes = {
      {data.size()}, {1, 15, 16, 17, 63, 64, 65, 127, 129, 255, 257, 511, 1023, 4099, 65521}, {300007}};
  for (std::size_t offset : {0u, 1u, 7u}) {
    // The same bytes at an address `offset` past a 64-byte boundary.
    std::vector<char> store(data.size() + 64);
    char* start = store.data() + (64 - reinterpret_cast<uintptr_t>(store.data()) % 64) % 64 + offset;
    std::copy(data.begin(), data.end(), start);
    const std::string_view bytes(start, data.size());
    for (const auto& sizes : pieceSizes) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", first piece " << sizes[0]);
      Crc32 crc;
      Md5 md5;
      Sha1 sha1;
      FeedInPieces(crc, bytes, sizes);
      FeedInPieces(md5, bytes, sizes);
      FeedInPieces(sha1, bytes, sizes);
      EXPECT_EQ(crc.Value(), 0x2D11169Au);
      EXPECT_EQ(ToHex(md5.Finish(), false), "48b8a1a5a6402f7c8876668467663f7a");
      EXPECT_EQ(ToHex(sha1.Finish(), false), "7d88b1ff558d0888c688ad17651c8b98b6040261");
    }
  }
}

TEST(HashPathsTest, EveryPathAgreesWithThePortableOneOnRandomData) {
  // Random lengths, start addresses and splits: each case is hashed as a
  // random prefix, then the rest in one piece, so the wide paths start from a
  // running CRC and run out at every remainder.
  std::mt19937_64 random(20261213);
  std::string pool(8192, '\0');
  for (char& c : pool) c = static_cast<char>(random());
  struct Case {
    std::size_t start, split, length;
    uint32_t crc;
    Sha1::Digest sha1;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t length = i < 1100 ? i : random() % 4096;
    cases.push_back({random() % 64, length ? random() % (length + 1) : 0, length, 0, {}});
  }
  const auto hashAll = [&](bool keep) {
    int mismatches = 0;
    for (Case& c : cases) {
      const std::string_view bytes(pool.data() + c.start, c.length);
      Crc32 crc;
      Sha1 sha1;
      crc.Update(bytes.data(), c.split);
      crc.Update(bytes.data() + c.split, c.length - c.split);
      sha1.Update(bytes.data(), c.split);
      sha1.Update(bytes.data() + c.split, c.length - c.split);
      const Sha1::Digest digest = sha1.Finish();
      if (keep) {
        c.crc = crc.Value();
        c.sha1 = digest;
      } else if (crc.Value() != c.crc || digest != c.sha1) {
        ADD_FAILURE() << "length " << c.length << " start " << c.start << " split " << c.split;
        if (++mismatches == 5) return;
      }
    }
  };
  ASSERT_EQ(LimitHashAcceleration(HashAcceleration::kPortable), HashAcceleration::kPortable);
  hashAll(true);
  for (HashAcceleration level : kAllLevels) {
    if (level == HashAcceleration::kPortable || level > SupportedHashAcceleration()) continue;
    SCOPED_TRACE(static_cast<int>(level));
    ASSERT_EQ(LimitHashAcceleration(level), level);
    hashAll(false);
  }
  LimitHashAcceleration(HashAcceleration::k512);
}

// The processor's flags as the kernel reports them, or none off Linux.
std::string CpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("flags", 0) == 0) return line + " ";
  return {};
}

TEST(HashPathsTest, EachLevelUsesTheInstructionsTheProcessorHas) {
  const std::string flags = CpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  const auto has = [&](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
  const bool vpclmul = has("pclmulqdq") && has("vpclmulqdq") && has("avx2");
  const struct {
    HashAcceleration level;
    const char* crc;
    const char* sha1;
  } cases[] = {
      {HashAcceleration::kPortable, "portable", "portable"},
      {HashAcceleration::k128, has("pclmulqdq") ? "PCLMULQDQ" : "portable",
       has("sha_ni") ? "SHA extensions" : "portable"},
      {HashAcceleration::k256,
       vpclmul            ? "VPCLMULQDQ (AVX2)"
       : has("pclmulqdq") ? "PCLMULQDQ"
                          : "portable",
       has("sha_ni") ? "SHA extensions" : "portable"},
      {HashAcceleration::k512,
       vpclmul && has("avx512f") ? "VPCLMULQDQ (AVX-512)"
       : vpclmul                 ? "VPCLMULQDQ (AVX2)"
       : has("pclmulqdq")        ? "PCLMULQDQ"
                                 : "portable",
       has("sha_ni") ? "SHA extensions" : "portable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    LimitHashAcceleration(c.level);
    EXPECT_STREQ(Crc32::Engine(), c.crc);
    EXPECT_STREQ(Sha1::Engine(), c.sha1);
  }
  LimitHashAcceleration(HashAcceleration::k512);
}

}  // namespace
}  // namespace ridola
