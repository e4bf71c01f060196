#pragma once
// The user's regional settings, read from the process's locale (which the
// program adopts from the environment at start) in one place.
#include <string>

namespace ridola {

// The decimal separator of numbers; "." where the locale names none.
std::string RegionalDecimalSeparator();
// The separator between groups of thousands; empty where the locale has none.
std::string RegionalThousandsSeparator();
// The first character after the hour in the locale's time format, for
// example ":" in "%H:%M:%S" or "." in "%H.%M.%S"; ":" where there is none.
std::string RegionalTimeSeparator();
// The full weekday name in UTF-8, 1 = Sunday ... 7 = Saturday, in the named
// locale ("" is the user's; one that does not exist falls back to "C").
std::string RegionalLongDayName(int dayOfWeek, const char* localeName = "");
// The name of the locale that sets the character type ("nl_NL.UTF-8"); where
// the program has not adopted one, the environment's.
std::string RegionalLocaleName();

}  // namespace ridola
