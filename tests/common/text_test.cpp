#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ridola {
namespace {

TEST(TextTest, TrimmingKeepsWhatItsKindDoesNotTouch) {
  const std::string controls = std::string("\0\x01\r\n\t ", 6);
  EXPECT_EQ(Trim(controls + "a b" + controls), "a b");
  EXPECT_EQ(TrimLeft(" \ta "), "a ");
  EXPECT_EQ(TrimRight(" a\r\n"), " a");
  EXPECT_EQ(Trim(controls), "");
  // Only spaces and tabs: a CR at the end of a value is the value's.
  EXPECT_EQ(TrimSpaceTab(" \ta\r\t "), "a\r");
  EXPECT_EQ(TrimLeftSpaceTab("\t a "), "a ");
  EXPECT_EQ(TrimRightSpaceTab(" a \t"), " a");
  // Bytes above 0x7F are text, not blanks.
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(TextTest, StartsWithNoCaseFoldsAsciiLettersOnly) {
  EXPECT_TRUE(StartsWithNoCase("HTTPS://host", "https://"));
  EXPECT_TRUE(StartsWithNoCase("abc", ""));
  EXPECT_FALSE(StartsWithNoCase("ht", "http"));
  EXPECT_FALSE(StartsWithNoCase("\xC3\x84x", "\xC3\xA4"));  // no case folding beyond ASCII
  EXPECT_FALSE(StartsWithNoCase("[", "{"));                 // 0x5B and 0x7B are no letter pair
}

TEST(TextTest, ParseDecimalTakesTheWholeTextWithinItsRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t min, max;
    std::optional<int64_t> expected;
  } cases[] = {
      {"0", 0, kMax, 0},
      {"007", 0, kMax, 7},
      {"9223372036854775807", 0, kMax, kMax},
      {"9223372036854775808", 0, kMax, std::nullopt},
      {"99999999999999999999", 0, kMax, std::nullopt},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"-9223372036854775809", kMin, kMax, std::nullopt},
      {"+12", kMin, kMax, 12},
      {"+12", 0, kMax, std::nullopt},  // no sign where only naturals are asked for
      {"-1", 0, kMax, std::nullopt},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"0", 1, 65535, std::nullopt},
      {"65535", 1, 65535, 65535},
      {"", 0, kMax, std::nullopt},
      {"-", kMin, kMax, std::nullopt},
      {" 1", 0, kMax, std::nullopt},
      {"1 ", 0, kMax, std::nullopt},
      {"1e3", 0, kMax, std::nullopt},
      {"--1", kMin, kMax, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.min, c.max), c.expected) << '"' << c.text << '"';
}

TEST(TextTest, WithoutLineBreaksDropsEveryCrAndLf) {
  EXPECT_EQ(WithoutLineBreaks("a\r\nb\rc\nd"), "abcd");
  EXPECT_EQ(WithoutLineBreaks("\t x "), "\t x ");
}

TEST(TextTest, SplitKeepsEmptyPiecesAtEitherEndAndBetween) {
  using Pieces = std::vector<std::string>;
  const struct Case {
    const char* text;
    Pieces expected;
  } cases[] = {
      {"", {""}},      {"12:30", {"12", "30"}},       {"127,0,0,1,195,80", {"127,0,0,1,195,80"}},
      {":", {"", ""}}, {"a::b:", {"a", "", "b", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text, ':'), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(Split("127,0,0,1,195,80", ','), (Pieces{"127", "0", "0", "1", "195", "80"}));
}

}  // namespace
}  // namespace ridola
