// One-time passwords against the RFC 2289 test vectors.
#include <gtest/gtest.h>

#include <cstring>

#include "net/net_exceptions.h"
#include "net/otp.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

// Each vector goes through OtpKey and then OtpWords, so a fault in the hashing or folding shows in
// the 64-bit key, while a fault only in the six-word encoding shows in the words alone.
TEST(Otp, MatchesTheStandardTestVectors) {
  struct Case {
    const char *hash, *pass, *seed;
    int count;
    uint64_t key;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"md4", "This is a test.", "TeSt", 0, 0xD1854218EBBB0B51ULL, "ROME MUG FRED SCAN LIVE LACE"},
      {"md4", "This is a test.", "TeSt", 1, 0x63473EF01CD0B444ULL, "CARD SAD MINI RYE COL KIN"},
      {"md4", "This is a test.", "TeSt", 99, 0xC5E612776E6C237AULL, "NOTE OUT IBIS SINK NAVE MODE"},
      {"md4", "AbCdEfGhIjK", "alpha1", 0, 0x50076F47EB1ADE4EULL, "AWAY SEN ROOK SALT LICE MAP"},
      {"md4", "OTP's are good", "correct", 99, 0x3F3BF4B4145FD74BULL, "TAG SLOW NOV MIN WOOL KENO"},
      {"md5", "This is a test.", "TeSt", 0, 0x9E876134D90499DDULL, "INCH SEA ANNE LONG AHEM TOUR"},
      {"md5", "This is a test.", "TeSt", 1, 0x7965E05436F5029FULL, "EASE OIL FUM CURE AWRY AVIS"},
      {"md5", "AbCdEfGhIjK", "alpha1", 99, 0x5AA37A81F212146CULL, "BODE HOP JAKE STOW JUT RAP"},
      {"md5", "OTP's are good", "correct", 0, 0xF205753943DE4CF9ULL, "ULAN NEW ARMY FUSE SUIT EYED"},
      {"sha1", "This is a test.", "TeSt", 0, 0xBB9E6AE1979D8FF4ULL, "MILT VARY MAST OK SEES WENT"},
      {"sha1", "This is a test.", "TeSt", 1, 0x63D936639734385BULL, "CART OTTO HIVE ODE VAT NUT"},
      {"sha1", "AbCdEfGhIjK", "alpha1", 99, 0x27BC71035AAF3DC6ULL, "MAY STAR TIN LYON VEDA STAN"},
      {"sha1", "OTP's are good", "correct", 1, 0x82AEB52D943774E4ULL, "FLIT DOSE ALSO MEW DRUM DEFY"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.hash) + " " + k.seed + " " + std::to_string(k.count));
    // OtpKey takes the seed before the pass phrase, the reverse of the order in Case, so swapping
    // them here would fail every vector.
    const uint64_t key = OtpKey(k.hash, k.seed, k.pass, k.count);
    EXPECT_EQ(key, k.key);
    EXPECT_EQ(OtpWords(key), k.words);
  }
}

// Entries before index 571 are the short words and entries from 571 to 2047 are four letters long,
// each run in strcmp order. Index 571 is skipped in the loop because the order starts over there:
// "YOU" sorts after "ABED".
TEST(Otp, DictionaryHasItsStandardShape) {
  const auto& words = OtpDictionary();
  EXPECT_STREQ(words[0], "A");
  EXPECT_STREQ(words[570], "YOU");
  EXPECT_STREQ(words[571], "ABED");
  EXPECT_STREQ(words[2047], "YOKE");
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i == 571) continue;
    EXPECT_LT(std::strcmp(words[i - 1], words[i]), 0) << words[i];
    // Entry 0 ("A") is never checked for length here, so the length rule is tested only from index
    // 1 on.
    EXPECT_EQ(std::strlen(words[i]) == 4, i >= 571) << words[i];
  }
}

// Only the md4, md5 and sha1 names appear in the vectors; "sha256" must be refused with this exact
// message rather than falling back to some default hash.
TEST(Otp, UnknownHashIsRefused) {
  EXPECT_EQ(test::ThrownMessage<ENetOTPUnknownMethod>([&] { OtpKey("sha256", "seed", "pass", 1); }),
            "Unknown OTP method");
}

}  // namespace
}  // namespace ridola
