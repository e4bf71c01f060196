/*
 * Byte-level trimming, prefix matching, decimal parsing, line-break removal and splitting. Two
 * string_view trimmers take a byte predicate and copy nothing; each public function turns the
 * final view into a std::string. Only ASCII is treated specially: bytes from 0x80 up are never
 * trimmed or case-folded.
 */
#include "common/text.h"

namespace ridola {
namespace {

// Compared as unsigned, so bytes 0x80 and above count as text and are never trimmed.
bool IsControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

template <typename Pred>
std::string_view TrimmedLeft(std::string_view text, Pred strip) {
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  return text;
}

template <typename Pred>
std::string_view TrimmedRight(std::string_view text, Pred strip) {
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Trim(std::string_view text) {
  return std::string(TrimmedRight(TrimmedLeft(text, IsControlOrSpace), IsControlOrSpace));
}
std::string TrimLeft(std::string_view text) { return std::string(TrimmedLeft(text, IsControlOrSpace)); }
std::string TrimRight(std::string_view text) { return std::string(TrimmedRight(text, IsControlOrSpace)); }

std::string TrimSpaceTab(std::string_view text) {
  return std::string(TrimmedRight(TrimmedLeft(text, IsSpaceOrTab), IsSpaceOrTab));
}
std::string TrimLeftSpaceTab(std::string_view text) { return std::string(TrimmedLeft(text, IsSpaceOrTab)); }
std::string TrimRightSpaceTab(std::string_view text) { return std::string(TrimmedRight(text, IsSpaceOrTab)); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLowerChar(text[i]) != AsciiLowerChar(prefix[i])) return false;
  }
  return true;
}

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t min, int64_t max) {
  bool negative = false;
  // A sign is taken only when min is negative; otherwise "+5" or "-0" fail at the digit check
  // below.
  if (min < 0 && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches the lowest value.
  int64_t value = 0;
  const int64_t lowest = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Overflow guard, with value at -922337203685477580: digit 8 gives the bound
    // -922337203685477580, passes, and reaches exactly lowest; digit 9 gives the bound
    // -922337203685477579 and is refused.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Without a minus sign, the magnitude 9223372036854775808 has no positive int64_t value.
    if (value == lowest) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // An npos length takes the rest of the text. For example, "a,,b" on ',' gives "a", "" and "b",
    // and a trailing separator adds a final empty piece.
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace ridola
