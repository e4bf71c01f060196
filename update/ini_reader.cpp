/*
 * Reads text files as UTF-8, choosing the decoding by the leading byte-order mark, and scans them
 * line by line for a key in a section.
 */
#include "update/ini_reader.h"

#include <fstream>
#include <string_view>
#include <sstream>

#include "common/text.h"
#include "common/text_encoding.h"

namespace ridola {
namespace {

constexpr std::size_t kMaxValue = 2047;

std::string SwapBytes(std::string bytes) {
  // An odd trailing byte is left in place.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

}  // namespace

std::string ReadTextFileAsUtf8(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "";
  std::ostringstream content;
  content << file.rdbuf();
  const std::string bytes = content.str();
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return Utf16LeToUtf8(bytes.substr(2));
  // Swapping each byte pair turns the big-endian text into the little-endian form the converter
  // takes.
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return Utf16LeToUtf8(SwapBytes(bytes.substr(2)));
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    // Bytes that are no UTF-8 despite the mark become replacement characters:
    // the text goes on into request lines and the window.
    const std::string_view text = std::string_view(bytes).substr(3);
    return IsValidUtf8(text) ? std::string(text) : CodePointsToUtf8(Utf8ToCodePoints(text));
  }
  // Text without a mark is taken as Windows-1252.
  return Windows1252ToUtf8(bytes);
}

std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& defaultValue) {
  // A file that cannot be opened gives the default; an empty file gives it too, after the scan.
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return defaultValue;
  probe.close();
  const std::string text = ReadTextFileAsUtf8(path);
  bool inSection = false;
  std::size_t start = 0;
  // The <= also reads a last line that has no line break. A "\r\n" pair yields an empty line,
  // which is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimSpaceTab(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      // A heading without "]" leaves every key after it outside any section until the next
      // heading.
      inSection =
          close != std::string::npos && SameText(TrimSpaceTab(line.substr(1, close - 1)), TrimSpaceTab(section));
      continue;
    }
    if (!inSection) continue;
    auto eq = line.find('=');
    // The first matching key in a matching section wins, even when the section name occurs again
    // later.
    if (eq == std::string::npos || !SameText(TrimSpaceTab(line.substr(0, eq)), TrimSpaceTab(key))) continue;
    std::string value = TrimSpaceTab(line.substr(eq + 1));
    // Quotes are removed only when both ends match: "'abc'" becomes abc, while "'abc\"" is kept as
    // it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    std::u32string points = Utf8ToCodePoints(value);
    // The limit counts code points, not bytes: a 3,000-character value keeps its first 2,047.
    if (points.size() > kMaxValue) value = CodePointsToUtf8(points.substr(0, kMaxValue));
    return value;
  }
  return defaultValue;
}

}  // namespace ridola
