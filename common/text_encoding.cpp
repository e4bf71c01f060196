/*
 * Converts between UTF-8, UTF-16LE, Windows-1252, Latin-1 and ASCII, and maps letter case, with
 * DecodeOne as the one UTF-8 reader and AppendUtf8 as the one writer. The conversions from UTF-8
 * go through ForEachCodePoint, which ignores validity, so each malformed byte becomes U+FFFD. The
 * target then handles that value: Windows-1252 and ASCII write the replacement character, and
 * UTF-16 writes the unit 0xFFFD. Case mapping covers ASCII, the Latin-1 letters and the pairs in
 * 0x100..0x17E, leaving every other code point unchanged. Only IsValidUtf8 and SameText read the
 * validity flag.
 */
#include "common/text_encoding.h"

#include <cstdint>

namespace ridola {
namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

// Code points of Windows-1252 bytes 0x80..0x9F. The five unassigned bytes map
// to the C1 control of the same value, as the system's own conversion does.
constexpr char32_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one UTF-8 sequence at `pos`; returns U+FFFD and advances one byte on
// a malformed sequence (overlong forms, surrogates and values above U+10FFFF
// included).
char32_t DecodeOne(std::string_view s, std::size_t& pos, bool& valid) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  valid = true;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length;
  char32_t cp;
  char32_t minimum;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are refused outright. The minimum check below
  // catches the remaining overlong forms, such as 0xE0 0x80 0x80, which assembles to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    valid = false;
    ++pos;
    return kReplacementChar;
  }
  // A sequence cut off by the end, such as a final 0xE2 0x82, yields two U+FFFD. Only one byte is
  // consumed, and the next is then read as a stray continuation byte.
  if (pos + length > s.size()) {
    valid = false;
    ++pos;
    return kReplacementChar;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      valid = false;
      ++pos;
      return kReplacementChar;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    valid = false;
    ++pos;
    return kReplacementChar;
  }
  pos += length;
  return cp;
}

template <typename F>
void ForEachCodePoint(std::string_view utf8, F&& f) {
  std::size_t pos = 0;
  // DecodeOne requires the flag, but it is never read here.
  bool valid;
  while (pos < utf8.size()) f(DecodeOne(utf8, pos, valid));
}

char32_t LowerOf(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Code points 0xC0 to 0xDE, except 0xD7, move up by 32; for example, 0xC9 becomes 0xE9.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  // Tested before the even-is-upper range below, which would otherwise turn 0x130 into 0x131.
  if (c == 0x130) return 'i';
  // In these two runs the even member is upper case and the next one is its lower case (0x100 to
  // 0x101). In the next two runs the odd member is upper case (0x139 to 0x13A).
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
  return c;
}

char32_t UpperOf(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c == 0x131) return 'I';
  // Mirror of LowerOf: the odd member of each pair drops by one here, and the even member does in
  // the runs on the next line.
  if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 1) ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
  return c;
}

template <typename F>
std::string MapCase(std::string_view utf8, F&& map) {
  std::string out;
  out.reserve(utf8.size());
  // A malformed byte becomes the three-byte U+FFFD, so the output can outgrow the reservation.
  ForEachCodePoint(utf8, [&](char32_t c) { AppendUtf8(out, map(c)); });
  return out;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  // Values that UTF-8 cannot carry are written as U+FFFD, so callers may pass any char32_t.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string Utf8ToCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  ForEachCodePoint(utf8, [&](char32_t c) { out += c; });
  return out;
}

std::string CodePointsToUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) AppendUtf8(out, c);
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  bool valid = true;
  // Stops at the first malformed sequence; empty text counts as valid.
  while (pos < bytes.size()) {
    DecodeOne(bytes, pos, valid);
    if (!valid) return false;
  }
  return true;
}

int Windows1252ByteOf(char32_t c) {
  // The table index plus 0x80 gives the byte; -1 means no Windows-1252 byte exists.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == c) return 0x80 + i;
  return -1;
}

char32_t Windows1252CodePoint(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
}

std::string Utf8ToWindows1252(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  ForEachCodePoint(utf8, [&](char32_t c) {
    const int b = Windows1252ByteOf(c);
    // U+FFFD from a malformed byte is not in the table, so it too becomes `replacement`.
    out += b < 0 ? replacement : static_cast<char>(b);
  });
  return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Each high byte grows into two or three UTF-8 bytes; the extra eighth only sizes the
  // reservation.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out += ch;
    else
      AppendUtf8(out, Windows1252CodePoint(b));
  }
  return out;
}

std::string Utf8ToAscii(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  // U+FFFD from malformed input is non-ASCII too, so it becomes `replacement`.
  ForEachCodePoint(utf8, [&](char32_t c) { out += c < 0x80 ? static_cast<char>(c) : replacement; });
  return out;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unitAt = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unitAt(i);
    // A high surrogate pairs only with a low one right after it. For example, 0xD83D, 0xDE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  // An odd final byte cannot form a unit, so it adds one U+FFFD.
  if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacementChar);
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  ForEachCodePoint(utf8, [&](char32_t c) {
    // Reverse of the pairing in Utf16LeToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits into
    // 0xD800 + 0x3D and 0xDC00 + 0x200.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  });
  return out;
}

std::string AsciiLower(std::string_view text) {
  // Only ASCII letters change, so multi-byte UTF-8 sequences pass through intact.
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string UnicodeLower(std::string_view utf8) { return MapCase(utf8, LowerOf); }
std::string UnicodeUpper(std::string_view utf8) { return MapCase(utf8, UpperOf); }

bool SameText(std::string_view a, std::string_view b) {
  std::size_t pa = 0, pb = 0;
  bool valid;
  bool validB;
  while (pa < a.size() && pb < b.size()) {
    // The raw bytes are read before DecodeOne advances pa and pb, so malformed positions can be
    // compared byte by byte.
    const unsigned char rawA = static_cast<unsigned char>(a[pa]), rawB = static_cast<unsigned char>(b[pb]);
    const char32_t ca = DecodeOne(a, pa, valid), cb = DecodeOne(b, pb, validB);
    // Malformed bytes only match the very same byte.
    if (!valid || !validB) {
      // On a malformed byte, both sides have advanced by one byte, so equal raw bytes keep them in
      // step.
      if (valid != validB || rawA != rawB) return false;
      continue;
    }
    // Compared by code point, not by byte, so encodings of different lengths can match: 0x130 (two
    // bytes) equals 'i' (one byte).
    if (LowerOf(ca) != LowerOf(cb)) return false;
  }
  // One text being a prefix of the other is not a match; both must be used up.
  return pa == a.size() && pb == b.size();
}

std::string ToLfLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF and a lone CR both become one LF; an LF on its own is kept.
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte is taken as its own code point, so 0x80..0x9F become C1 controls, unlike in
  // Windows1252ToUtf8.
  for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace ridola
