#include "mail/quoted_printable.h"

#include "common/text_encoding.h"

namespace ridola {

std::vector<std::string> EncodeQuotedPrintableLine(std::string_view line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::u32string chars = Utf8ToCodePoints(line);
  std::vector<std::string> out;
  std::string buffer;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Outside US-ASCII every character becomes "?", as a plain 7-bit line
    // writes it; its low 8 bits alone could turn it into another letter.
    const unsigned c = chars[i] > 127 ? '?' : static_cast<unsigned>(chars[i]);
    const bool last = i + 1 == chars.size();
    if ((c >= '!' && c <= '<') || (c >= '>' && c <= '~')) {
      if (c == '.' && buffer.empty()) {
        buffer += "=2E";
      } else {
        buffer += static_cast<char>(c);
      }
    } else if ((c == ' ' || c == '\t') && !last) {
      buffer += static_cast<char>(c);
    } else {
      buffer += {'=', kHex[c >> 4], kHex[c & 15]};
    }
    if (buffer.size() >= 70) {
      out.push_back(buffer + "=");
      buffer.clear();
    }
  }
  out.push_back(buffer);
  return out;
}

std::string LowByteString(std::string_view utf8) {
  std::string out;
  for (char32_t c : Utf8ToCodePoints(utf8)) out += static_cast<char>(c & 0xFF);
  return out;
}

}  // namespace ridola
