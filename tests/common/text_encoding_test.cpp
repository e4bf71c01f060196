#include "common/text_encoding.h"

#include <gtest/gtest.h>

namespace ridola {
namespace {

TEST(TextEncodingTest, Utf8DecodingReplacesEachMalformedByte) {
  const struct {
    std::string in;
    std::u32string out;
    bool valid;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600", true},
      {"\xC3", U"\uFFFD", false},                                // truncated
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xFFx", U"\uFFFDx", false},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCodePoints(c.in), c.out) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
  }
  EXPECT_EQ(CodePointsToUtf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(TextEncodingTest, Windows1252BothWays) {
  // Euro, e-acute, left double quote, an unassigned byte kept as its control.
  const std::string bytes = "\x80\xE9\x93\x81z";
  const std::string utf8 = "\xE2\x82\xAC\xC3\xA9\xE2\x80\x9C\xC2\x81z";
  EXPECT_EQ(Windows1252ToUtf8(bytes), utf8);
  EXPECT_EQ(Utf8ToWindows1252(utf8), bytes);
  EXPECT_EQ(Utf8ToWindows1252("\xE2\x98\x83 \xC4\x80", '#'), "# #");  // snowman, A-macron
  EXPECT_EQ(Windows1252ByteOf(0x20AC), 0x80);
  EXPECT_EQ(Windows1252ByteOf(0x85), -1);  // the C1 control whose byte means the ellipsis
  EXPECT_EQ(Windows1252CodePoint(0x85), U'\u2026');
  for (int b = 0; b < 256; ++b) EXPECT_EQ(Windows1252ByteOf(Windows1252CodePoint(static_cast<unsigned char>(b))), b);
}

TEST(TextEncodingTest, AsciiAndUtf16) {
  EXPECT_EQ(Utf8ToAscii("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf? ?");
  const std::string utf8 = "A\xC3\xA9\xF0\x9F\x98\x80";
  const std::string utf16("A\0\xE9\0\x3D\xD8\x00\xDE", 8);
  EXPECT_EQ(Utf8ToUtf16Le(utf8), utf16);
  EXPECT_EQ(Utf16LeToUtf8(utf16), utf8);
  // A lone surrogate and an odd trailing byte both become U+FFFD.
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xD8x\0y", 5)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(TextEncodingTest, LetterCase) {
  EXPECT_EQ(AsciiUpper("hoofd\xC3\xA9"), "HOOFD\xC3\xA9");
  EXPECT_TRUE(SameTextAscii("Hoofdscherm", "hOOFDSCHERM"));
  EXPECT_FALSE(SameTextAscii("abc", "abd"));
  EXPECT_EQ(UnicodeUpper("\xC3\xA9\xC3\xBF\xC5\x93\xC3\x9F"), "\xC3\x89\xC5\xB8\xC5\x92\xC3\x9F");  // é ÿ œ ß
  EXPECT_EQ(UnicodeLower("\xC3\x89\xC5\xB8\xC4\xB0\xC3\x97"), "\xC3\xA9\xC3\xBFi\xC3\x97");         // É Ÿ İ ×
  EXPECT_TRUE(SameText("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));
  EXPECT_FALSE(SameText("\xFF", "\xFE"));  // malformed bytes only equal themselves
  EXPECT_FALSE(SameText("ab", "abc"));
}

}  // namespace
}  // namespace ridola
