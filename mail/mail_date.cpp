/*
 * Writes a date-time in mail header form, with the local offset from UTC that is in force now.
 */
#include "mail/mail_date.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mail/mail_errors.h"

namespace ridola {

int LocalUtcOffsetMinutes() {
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr)
    throw ENetFailedToRetrieveTimeZoneInfo();
  // tm_gmtoff is in seconds east of UTC, so +0100 gives 3600 and then 60 minutes.
  return static_cast<int>(local.tm_gmtoff / 60);
}

std::string FormatMailDate(TDateTime value) {
  const int offset = LocalUtcOffsetMinutes();
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  // The sign and the absolute value are written apart: -330 gives "-0530".
  const int absOffset = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02d%02d",
                EnglishDayAbbreviation(DayOfWeek(value) - 1), day, EnglishMonthAbbreviation(month), year, hour, minute,
                second, offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
  return text;
}

}  // namespace ridola
