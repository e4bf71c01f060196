#include "common/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace ridola {
namespace {

// "abc" and the million "a" of the published test vectors (FIPS 180, RFC
// 1321), fed in uneven pieces; each digest starts again after its value.
TEST(Digest, PublishedValuesInPiecesAndAgainAfterEachValue) {
  struct Case {
    THashAlgorithm algorithm;
    const char* name;
    const char* abc;
    const char* millionA;
  } cases[] = {
      {THashAlgorithm::kSha256, "SHA-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {THashAlgorithm::kSha1, "SHA-1", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {THashAlgorithm::kMd5, "MD5", "900150983cd24fb0d6963f7d28e17f72", "7707d6ae4e027c70eea2a935c2296f21"},
      {THashAlgorithm::kCrc32, "CRC-32", "352441c2", "dc25bfbc"},
  };
  const std::string million(1000000, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(HashAlgorithmName(c.algorithm), c.name);
    EXPECT_EQ(HashHexLength(c.algorithm), std::string(c.abc).size());
    EXPECT_EQ(TDigest::HexOf(c.algorithm, "abc"), c.abc);
    TDigest digest(c.algorithm);
    for (std::size_t at = 0, piece = 1; at < million.size(); at += piece, piece = piece * 3 % 9973 + 1)
      digest.Update(million.data() + at, std::min(piece, million.size() - at));
    EXPECT_EQ(digest.FinishHex(), c.millionA);
    digest.Update("abc", 3);
    EXPECT_EQ(digest.FinishHex(), c.abc);
  }
}

}  // namespace
}  // namespace ridola
