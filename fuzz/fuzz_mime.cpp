// The body and header encoders of the status mail: what they write is plain
// ASCII in short lines, and decodes to what went in.
#include <stdexcept>

#include "common/base64.h"
#include "fuzz/fuzz_check.h"
#include "mail/header_encoding.h"
#include "mail/message_writer.h"
#include "mail/quoted_printable.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quoted-printable lines back to one line; "" and false for a broken escape.
bool DecodeQuotedPrintable(const std::vector<std::string>& lines, std::string& out) {
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const bool soft = !line.empty() && line.back() == '=' && n + 1 < lines.size();
    const std::size_t end = soft ? line.size() - 1 : line.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (line[i] != '=') {
        out += line[i];
        continue;
      }
      if (i + 2 >= end + (soft ? 0 : 1) || Hex(line[i + 1]) < 0 || Hex(line[i + 2]) < 0) return false;
      out += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
      i += 2;
    }
  }
  return true;
}

// Printable US-ASCII, and the tab where `tab` allows it.
bool PlainAscii(const std::string& text, bool tab = false) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && !(tab && c == '\t')) || static_cast<unsigned char>(c) > 0x7E)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  const std::string bytes(fuzz::Bytes(data, size));

  FUZZ_CHECK(Base64Decode(Base64Encode(bytes)) == bytes);
  try {
    (void)Base64Decode(bytes);  // a server's challenge
  } catch (const std::invalid_argument&) {
  }
  std::string joined;
  for (const std::string& line : EncodeBase64Lines(bytes)) {
    FUZZ_CHECK(line.size() <= 76 && PlainAscii(line));
    joined += line;
  }
  FUZZ_CHECK(Base64Decode(joined) == bytes);

  // One body line: no line break in it, as the message writer splits them.
  const std::string line = bytes.substr(0, bytes.find_first_of("\r\n"));
  const std::vector<std::string> encoded = EncodeQuotedPrintableLine(line);
  for (const std::string& out : encoded) {
    FUZZ_CHECK(out.size() <= 76 && PlainAscii(out, true));
    FUZZ_CHECK(out.empty() || out[0] != '.');
  }
  if (PlainAscii(line, true)) {
    std::string decoded;
    FUZZ_CHECK(DecodeQuotedPrintable(encoded, decoded));
    FUZZ_CHECK(decoded == line);
  }
  const std::string stuffed = DotStuffed(line);
  FUZZ_CHECK(stuffed == line || stuffed == "." + line);

  for (const char* encoding : {"Q", "B"}) {
    const std::string header = EncodeHeaderText(bytes, kAddressSpecials, encoding, "UTF-8");
    (void)header;
  }
  (void)LowByteString(bytes);
  return 0;
}
