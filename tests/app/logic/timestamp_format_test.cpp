#include "app/logic/timestamp_format.h"

#include <gtest/gtest.h>

#include "app/logic/logbook.h"
#include "platform/regional_settings.h"

namespace ridola {
namespace {

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

struct Case {
  const char* pattern;
  TDateTime value;
  const char* expected;
};

TEST(FormatTimestamp, RendersEachPatternByItsRules) {
  const TDateTime monday = At(2025, 12, 8, 14, 5, 7, 250);
  const Case cases[] = {
      // The four patterns the logbook and the status report use.
      {"dd-mm hh:nn:ms", monday, "08-12 14:05:127"},
      {"dd-mm hh:nn:ss", monday, "08-12 14:05:07"},
      {"dd-mm-yyyy hh:nn:ms", monday, "08-12-2025 14:05:127"},
      {"dd-mm-yyyy hh:nn", monday, "08-12-2025 14:05"},
      // "m" after "n" is the month, without leading zero, glued to the seconds.
      {"dd-mm hh:nn:ms", At(2026, 3, 3, 9, 4, 45), "03-03 09:04:345"},
      {"dd-mm hh:nn:ms", At(2026, 1, 1, 0, 0, 0), "01-01 00:00:10"},
      {"dd-mm hh:nn:ms", At(2026, 1, 1, 9, 4, 5), "01-01 09:04:15"},
      {"dd-mm hh:nn:ms", At(2025, 12, 31, 23, 59, 59, 999), "31-12 23:59:1259"},
      {"dd-mm hh:nn:ss", At(2025, 12, 31, 23, 59, 59, 999), "31-12 23:59:59"},
      // "m" right after an "h" element is the minute; separators do not
      // interrupt that, any other letter does.
      {"hh:mm", monday, "14:05"},
      {"h m", monday, "14 5"},
      {"HH:MM", monday, "14:05"},
      {"hh x mm", monday, "14 x 12"},
      // Single letters drop the leading zero; y and yy give two digits.
      {"d-m-y h:n:s", At(2009, 2, 3, 4, 5, 6), "3-2-09 4:5:6"},
      {"D-M-YY", At(2009, 2, 3, 4, 5, 6), "3-2-09"},
      {"yyy", At(2009, 2, 3, 4, 5, 6), "2009"},
      {"", monday, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimestamp(c.pattern, c.value, ":"), c.expected) << c.pattern;
  }
}

TEST(FormatTimestamp, ColonBecomesTheRegionalSeparator) {
  TDateTime value = At(2025, 12, 8, 14, 5, 7);
  EXPECT_EQ(FormatTimestamp("hh:nn:ss", value, "."), "14.05.07");
  EXPECT_EQ(FormatTimestamp("dd-mm", value, "."), "08-12");
}

TEST(FormatTimestamp, ProgramPatternsShowRealSeconds) {
  // 7 seconds past in December must not read as "127".
  TDateTime value = At(2025, 12, 8, 14, 5, 7, 250);
  EXPECT_EQ(FormatTimestamp(kPatternLog, value, ":"), "08-12 14:05:07");
  EXPECT_EQ(FormatTimestamp(kPatternError, value, ":"), "08-12 14:05:07");
  EXPECT_EQ(FormatTimestamp(kPatternReport, value, ":"), "08-12-2025 14:05:07");
  EXPECT_EQ(FormatTimestamp(kPatternLabel, value, ":"), "08-12-2025 14:05");
}

TEST(FormatTimestamp, DefaultSeparatorIsColon) {
  // The tests run in the C locale, whose time format is "%H:%M:%S".
  EXPECT_EQ(RegionalTimeSeparator(), ":");
}

}  // namespace
}  // namespace ridola
