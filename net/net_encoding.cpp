#include "net/net_encoding.h"

#include "common/text_encoding.h"

namespace ridola {

std::string EncodeNetText(std::string_view text, TNetTextEncoding encoding) {
  switch (encoding) {
    case encUTF8: return std::string(text);
    case enc8Bit: {
      std::string out;
      out.reserve(text.size());
      // The exact inverse of reading an 8-bit listing (Windows-1252), so a
      // name the server listed goes back byte for byte: "\u20AC" is 0x80 again,
      // not the low byte 0xAC. Code points below 256 that Windows-1252 does
      // not use (bytes read one to one) keep their byte too.
      for (char32_t c : Utf8ToCodePoints(text)) {
        const int b = Windows1252ByteOf(c);
        out.push_back(b >= 0 ? static_cast<char>(b) : c < 0x100 ? static_cast<char>(c) : '?');
      }
      return out;
    }
    default: return Utf8ToAscii(text, '?');
  }
}

std::string DecodeNetText(std::string_view bytes, TNetTextEncoding encoding) {
  std::string out;
  out.reserve(bytes.size());
  switch (encoding) {
    case encUTF8:
      if (IsValidUtf8(bytes)) return std::string(bytes);
      return CodePointsToUtf8(Utf8ToCodePoints(bytes));
    case enc8Bit:
      for (unsigned char b : bytes) AppendUtf8(out, b);
      return out;
    default:
      for (unsigned char b : bytes) out.push_back(b < 0x80 ? static_cast<char>(b) : '?');
      return out;
  }
}

}  // namespace ridola
