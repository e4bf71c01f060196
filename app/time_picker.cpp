#include "app/time_picker.h"

#include <cmath>

namespace ridola {

TTimePicker::TTimePicker(TDateTime initial, QWidget* parent) : QTimeEdit(parent), FDatePart(0) {
  setDisplayFormat("HH:mm");
  SetTime(initial);
}

TDateTime TTimePicker::Time() const {
  QTime t = time();
  return FDatePart + (t.hour() * 3600.0 + t.minute() * 60.0 + t.second()) / 86400.0;
}

void TTimePicker::SetTime(TDateTime value) {
  double datePart = std::trunc(value);
  double fraction = std::fabs(value - datePart);
  long seconds = std::lround(fraction * 86400.0);
  if (seconds >= 86400) seconds = 86399;
  FDatePart = datePart;
  setTime(QTime(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60)));
}

}  // namespace ridola
