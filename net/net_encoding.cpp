#include "net/net_encoding.h"

#include "common/text_encoding.h"

namespace ridola {

std::string EncodeNetText(std::string_view text, TNetTextEncoding encoding) {
  switch (encoding) {
    case encUTF8:
      return std::string(text);
    case enc8Bit: {
      std::string out;
      out.reserve(text.size());
      for (char32_t c : Utf8ToCodePoints(text)) out.push_back(static_cast<char>(c & 0xFF));
      return out;
    }
    default:
      return Utf8ToAscii(text, '?');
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
