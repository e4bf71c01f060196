#pragma once
// Conversions between the program's UTF-8 text and the byte encodings the
// settings file, the protocols and the descriptor files use.
#include <string>
#include <string_view>

namespace ridola {

// Decodes UTF-8 into code points; an invalid sequence becomes U+FFFD.
std::u32string Utf8ToCodePoints(std::string_view utf8);
std::string CodePointsToUtf8(std::u32string_view codePoints);
void AppendUtf8(std::string& out, char32_t codePoint);
bool IsValidUtf8(std::string_view bytes);

// Windows-1252, the system's 8-bit code page. Characters it cannot represent
// become `replacement`.
std::string Utf8ToWindows1252(std::string_view utf8, char replacement = '?');
std::string Windows1252ToUtf8(std::string_view bytes);
// The Windows-1252 byte for a code point, or -1 when there is none.
int Windows1252ByteOf(char32_t codePoint);
char32_t Windows1252CodePoint(unsigned char byte);

// ISO-8859-1: each byte is the character of the same code (HTTP header bytes).
std::string Latin1ToUtf8(std::string_view bytes);

// US-ASCII: characters above 127 become `replacement`.
std::string Utf8ToAscii(std::string_view utf8, char replacement = '?');

// UTF-16 little-endian bytes (no byte-order mark) and back.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);

// ASCII-only letter case, for protocol keywords and element names.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
// Letter case of the whole text by Unicode simple mapping for Latin-1 and
// Latin Extended-A letters, ASCII elsewhere.
std::string UnicodeLower(std::string_view utf8);
std::string UnicodeUpper(std::string_view utf8);
bool SameText(std::string_view a, std::string_view b);

// CR LF and lone CR become LF: protocol texts shown in a memo.
std::string ToLfLineBreaks(std::string_view text);

}  // namespace ridola
