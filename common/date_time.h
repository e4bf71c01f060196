#pragma once
// Date-time as days since 30-12-1899, the time of day as the fraction: the form
// the settings file and the scheduler work in. Local time throughout.
#include <stdexcept>

namespace ridola {

using TDateTime = double;

// Raised for a date or time that does not exist.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TDateTime EncodeDate(int year, int month, int day);                // throws EConvertError
TDateTime EncodeTime(int hour, int minute, int second, int msec);  // throws EConvertError
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
TDateTime Now();    // local date and time
TDateTime Today();  // local date at 00:00
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// English three-letter names, as mail and HTTP dates write them:
// weekday 0 = Sunday ... 6 = Saturday, month 1 = January ... 12 = December.
const char* EnglishDayAbbreviation(int weekday);
const char* EnglishMonthAbbreviation(int month);

}  // namespace ridola
