#pragma once
// A time-of-day picker whose value is a full date-time: the date part it was
// given stays, the picker edits only the time of day (to the second).
#include <QTimeEdit>

#include "common/date_time.h"

namespace ridola {

class TTimePicker : public QTimeEdit {
  Q_OBJECT
 public:
  explicit TTimePicker(TDateTime initial, QWidget* parent = nullptr);

  // Date part plus the shown time of day.
  TDateTime Time() const;
  // Keeps the value's date part; the time of day is shown to the second.
  // Throws EConvertError for a value that is no number (NaN, infinite).
  void SetTime(TDateTime value);

 private:
  double FDatePart;
};

}  // namespace ridola
