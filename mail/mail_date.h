#pragma once
#include <string>

#include "common/date_time.h"

namespace ridola {

// "Tue, 5 Mar 2013 14:07:09 +0100": a local date-time with the local offset
// from UTC in force now. Throws ENetFailedToRetrieveTimeZoneInfo.
std::string FormatMailDate(TDateTime value);

// The local offset from UTC in minutes (east positive) in force now.
int LocalUtcOffsetMinutes();

}  // namespace ridola
