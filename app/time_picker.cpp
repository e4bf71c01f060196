#include "app/time_picker.h"

#include <cmath>

namespace ridola {

TTimePicker::TTimePicker(TDateTime initial, QWidget* parent) : QTimeEdit(parent), FDatePart(0) {
  setDisplayFormat("HH:mm");
  SetTime(initial);
}

TDateTime TTimePicker::Time() const {
  QTime t = time();
  double fraction = (t.hour() * 3600.0 + t.minute() * 60.0 + t.second()) / 86400.0;
  // Before 30-12-1899 the time of day counts away from zero, as the date-time
  // type has it (-1.25 is 29-12-1899 06:00).
  return std::signbit(FDatePart) ? FDatePart - fraction : FDatePart + fraction;
}

void TTimePicker::SetTime(TDateTime value) {
  // A damaged settings value must not become the backup time: the scheduler
  // would never be due again and the next-backup label could not be shown.
  if (!std::isfinite(value)) throw EConvertError("Invalid date-time value");
  double datePart = std::trunc(value);
  double fraction = std::fabs(value - datePart);
  long seconds = std::lround(fraction * 86400.0);
  if (seconds >= 86400) seconds = 86399;
  FDatePart = datePart;
  setTime(QTime(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)));
}

}  // namespace ridola
