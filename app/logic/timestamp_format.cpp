#include "app/logic/timestamp_format.h"
#include "platform/regional_settings.h"

#include <cctype>
#include <cmath>

namespace ridola {
namespace {

void AppendNumber(std::string& out, int value, bool twoDigits) {
  if (twoDigits && value < 10 && value >= 0) out += '0';
  out += std::to_string(value);
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string FormatTimestamp(std::string_view pattern, TDateTime value) {
  return FormatTimestamp(pattern, value, RegionalTimeSeparator());
}

std::string FormatTimestamp(std::string_view pattern, TDateTime value, std::string_view timeSeparator) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);

  std::string out;
  char lastLetter = 0;  // meaning of the most recent letter element
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    std::size_t count = 1;
    while (i + count < pattern.size() && pattern[i + count] == c) ++count;
    i += count;
    if (c == ':') {
      for (std::size_t k = 0; k < count; ++k) out += timeSeparator;
      continue;
    }
    if (!IsLetter(c)) {
      out.append(count, c);
      continue;
    }
    char letter = Lower(c);
    bool two = count >= 2;
    switch (letter) {
      case 'd': AppendNumber(out, day, two); break;
      case 'y':
        if (count >= 3) {
          AppendNumber(out, year, false);
        } else {
          AppendNumber(out, year % 100, true);
        }
        break;
      case 'h': AppendNumber(out, hour, two); break;
      case 'n': AppendNumber(out, minute, two); break;
      case 's': AppendNumber(out, second, two); break;
      case 'm': AppendNumber(out, lastLetter == 'h' ? minute : month, two); break;
      default: out.append(count, c); break;
    }
    lastLetter = letter;
  }
  return out;
}

}  // namespace ridola
