/*
 * Builds RFC 2047 header values. HeaderCodingForLocale picks a charset and a Q or B letter from a
 * locale name. EncodeHeaderText converts the text for the charset, splits it into blank-separated
 * words, and hands each run of consecutive words that need encoding to EncodeRun. EncodeRun writes
 * those words through EncodedWordWriter, which starts a new folded encoded word whenever the
 * 75-character limit would be passed. FormatAddressItem and FormatAddressList use this to write
 * display names.
 */
#include "mail/header_encoding.h"

#include <clocale>
#include <cstdlib>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "common/text_encoding.h"
#include "mail/charset_converter.h"

namespace ridola {
namespace {

// The RFC 2047 limit on the length of one encoded word, counting "=?", the charset, the letter and
// "?=".
constexpr std::size_t kMaxEncodedWord = 75;
constexpr char kHex[] = "0123456789ABCDEF";

bool IsWordSeparator(char32_t c) { return c == U' ' || c == U'\t'; }

// Whether the text holds something a decoder would take for an encoded word
// ("=?charset?Q?...?="), so that "=" must be encoded to keep it literal.
bool LooksEncoded(std::u32string_view t) {
  for (std::size_t start = t.find(U"=?"); start != std::u32string_view::npos; start = t.find(U"=?", start + 1)) {
    const std::size_t q1 = t.find(U'?', start + 2);
    // Skips any "=?" with no charset, no further "?", or too little room for the letter and the
    // second "?".
    if (q1 == std::u32string_view::npos || q1 == start + 2 || q1 + 2 >= t.size()) continue;
    const char32_t letter = t[q1 + 1];
    if (t[q1 + 2] != U'?' || (letter != U'Q' && letter != U'q' && letter != U'B' && letter != U'b')) continue;
    if (t.find(U"?=", q1 + 3) != std::u32string_view::npos) return true;
  }
  return false;
}

class EncodedWordWriter {
 public:
  EncodedWordWriter(std::string& out, std::string_view charset, char letter)
      : FOut(out), FOpening("=?" + std::string(charset) + "?" + std::string(1, letter) + "?") {}

  void Open() {
    FOut += FOpening;
    FLength = FOpening.size();
  }
  void Piece(const std::string& piece) {
    // Adding 2 leaves room for the closing "?=". A word is split only when it already holds a
    // piece, so one oversized piece still goes in. Example: "=?ISO-8859-1?Q?" is 15 characters,
    // and "=E9" brings the count to 18, which plus 2 gives 20.
    if (FLength + piece.size() + 2 > kMaxEncodedWord && FLength > FOpening.size()) {
      // The break is CR LF plus a space, the fold form that the header list keeps as it is.
      FOut += "?=\r\n ";
      Open();
    }
    FOut += piece;
    FLength += piece.size();
  }
  void Close() { FOut += "?="; }

 private:
  std::string& FOut;
  std::string FOpening;
  std::size_t FLength = 0;
};

void EncodeRun(std::u32string_view run, const std::string& needs, char letter, std::string_view charset,
               std::string& out) {
  EncodedWordWriter word(out, charset, letter);
  word.Open();
  if (letter == 'B') {
    // Each piece is whole: three bytes (the low byte of each character) make four letters.
    for (std::size_t i = 0; i < run.size(); i += 3) {
      std::string bytes;
      for (std::size_t k = i; k < std::min(run.size(), i + 3); ++k) bytes += static_cast<char>(run[k] & 0xFF);
      word.Piece(Base64Encode(bytes));
    }
  } else {
    for (char32_t c : run) {
      // In Q encoding a space is written as "_", so a literal "_" must itself be hex-encoded.
      if (c == U' ') {
        word.Piece("_");
      } else if (c < 32 || c > 126 || c == U'?' || c == U'=' || c == U'_' ||
                 needs.find(static_cast<char>(c)) != std::string::npos) {
        // Two hex digits of the low byte; the caller has already turned anything above 255 into
        // "?". Example: 233 becomes "=E9".
        word.Piece(std::string{'=', kHex[(c >> 4) & 15], kHex[c & 15]});
      } else {
        word.Piece(std::string(1, static_cast<char>(c)));
      }
    }
  }
  word.Close();
}

}  // namespace

THeaderCoding HeaderCodingForLocale(std::string_view localeName) {
  // The language is the text before the first "_", ".", "@" or "-"; the territory follows only
  // after "_" or "-". Example: "zh_CN.UTF-8" gives "zh" and "CN", so GB2312 with B.
  std::size_t end = localeName.find_first_of("_.@-");
  const std::string language = AsciiLower(localeName.substr(0, end));
  std::string territory;
  if (end != std::string_view::npos && (localeName[end] == '_' || localeName[end] == '-')) {
    const std::string_view rest = localeName.substr(end + 1);
    territory = AsciiUpper(rest.substr(0, rest.find_first_of(".@")));
  }
  if (language == "zh") return territory == "CN" ? THeaderCoding{"GB2312", "B"} : THeaderCoding{"Big5", "B"};
  if (language == "ja") return {"ISO-2022-JP", "B"};
  if (language == "ko") return {"csEUCKR", "B"};
  if (language == "ru") return {"KOI8-R", "B"};
  if (language == "uk") return {"windows-1251", "B"};
  // Any other language gets ISO-8859-1 with Q.
  return {"ISO-8859-1", "Q"};
}

std::string EncodeHeaderText(std::string_view text, std::string_view specials, std::string_view encoding,
                             std::string_view charset) {
  std::u32string t = ConvertForCharset(Utf8ToCodePoints(text), charset);
  // Encoding "8" sends the converted text unencoded, only without line breaks.
  if (encoding == "8") return WithoutLineBreaks(CodePointsToUtf8(t));
  // Characters no one-byte charset holds cannot be encoded as themselves.
  for (char32_t& c : t)
    if (c > 255) c = U'?';
  std::string needs(specials);
  // "=" is hex-encoded only when the text holds something a decoder would read as an encoded word.
  if (LooksEncoded(t)) needs += '=';
  auto needsEncoding = [&](char32_t c) {
    return c < 32 || c >= 127 || needs.find(static_cast<char>(c)) != std::string::npos;
  };
  // Any encoding other than "B" or "b" means Q.
  const char letter = (encoding == "B" || encoding == "b") ? 'B' : 'Q';

  // Words and the separators in front of them. CR and LF are not separators:
  // they must never reach the header raw, so they are encoded with their word.
  struct Word {
    std::size_t sepStart, start, end;
    bool encode;
  };
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t sepStart = i;
    while (i < t.size() && IsWordSeparator(t[i])) ++i;
    const std::size_t start = i;
    bool encode = false;
    for (; i < t.size() && !IsWordSeparator(t[i]); ++i)
      if (needsEncoding(t[i])) encode = true;
    // Each word records the blanks in front of it, so the output can be rebuilt from the words
    // alone.
    words.push_back({sepStart, start, i, encode});
  }
  std::string out;
  for (std::size_t w = 0; w < words.size();) {
    out += CodePointsToUtf8(std::u32string_view(t).substr(words[w].sepStart, words[w].start - words[w].sepStart));
    if (!words[w].encode) {
      out += CodePointsToUtf8(std::u32string_view(t).substr(words[w].start, words[w].end - words[w].start));
      ++w;
      continue;
    }
    // Neighbouring words that need encoding share one encoded word, so the blanks between them are
    // encoded too and survive decoding. Example, with no converter in the way: "Café au lait"
    // gives "=?ISO-8859-1?Q?Caf=E9?= au lait".
    std::size_t last = w;
    while (last + 1 < words.size() && words[last + 1].encode) ++last;
    EncodeRun(std::u32string_view(t).substr(words[w].start, words[last].end - words[w].start), needs, letter, charset,
              out);
    w = last + 1;
  }
  return out;
}

std::string FormatAddressItem(TNetEMailAddressItem& item, std::string_view encoding, std::string_view charset,
                              bool useAddressForEmptyName) {
  // This changes the caller's item: its empty name is filled with the address.
  if (useAddressForEmptyName && item.Name.empty()) item.Name = item.Address;
  const std::string address = WithoutLineBreaks(item.Address);
  if (item.Name.empty()) return address;
  bool special = false;
  // Only control or non-ASCII characters force an encoded word; any other name is sent as a quoted
  // string.
  for (unsigned char c : item.Name) special = special || c < 32 || c >= 127;
  if (special) return EncodeHeaderText(item.Name, kAddressSpecials, encoding, charset) + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : item.Name) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

std::string FormatAddressList(TNetEMailAddressList& list, std::string_view encoding, std::string_view charset,
                              bool useAddressForEmptyName) {
  std::string out;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    // An empty list gives an empty string, which makes SetValue remove the field.
    if (i > 0) out += ", ";
    out += FormatAddressItem(list[i], encoding, charset, useAddressForEmptyName);
  }
  return out;
}

}  // namespace ridola
