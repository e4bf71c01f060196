#pragma once
// Renders a local date-time by a short pattern of letters (d, m, y, h, n, s)
// and separators, as every logbook line, the status report and the
// next-backup label do.
#include <string>
#include <string_view>

#include "common/date_time.h"

namespace ridola {

// Log lines: day-month and the time with seconds.
inline constexpr std::string_view kPatternLog = "dd-mm hh:nn:ss";
// The central error handler's line (the same rendering as kPatternLog).
inline constexpr std::string_view kPatternError = "dd-mm hh:nn:ss";
// The status report: with the four-digit year.
inline constexpr std::string_view kPatternReport = "dd-mm-yyyy hh:nn:ss";
// The next-backup label: with the year, without seconds.
inline constexpr std::string_view kPatternLabel = "dd-mm-yyyy hh:nn";

// Pattern letters (upper or lower case): d day, m month (the minute right
// after an h element), y year (1-2: two digits, 3+: four), h hour, n minute,
// s second; a single letter gives no leading zero. ":" becomes the regional
// time separator; everything else is copied.
std::string FormatTimestamp(std::string_view pattern, TDateTime value);
// Same, with the time separator given (for tests and other regions).
std::string FormatTimestamp(std::string_view pattern, TDateTime value, std::string_view timeSeparator);

}  // namespace ridola
