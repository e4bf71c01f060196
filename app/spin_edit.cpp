#include "app/spin_edit.h"

#include <algorithm>

namespace ridola {

TSpinEdit::TSpinEdit(int minimum, int maximum, int value, QWidget* parent) : QSpinBox(parent) {
  setRange(minimum, maximum);
  setValue(value);
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  QValidator::State state = QSpinBox::validate(input, pos);
  if (state != QValidator::Invalid) return state;
  bool ok = false;
  input.trimmed().toLongLong(&ok);
  // A number outside the range is accepted for now and forced into it later.
  return ok ? QValidator::Intermediate : QValidator::Invalid;
}

void TSpinEdit::fixup(QString& input) const {
  bool ok = false;
  long long number = input.trimmed().toLongLong(&ok);
  if (!ok) return;
  input = QString::number(std::clamp<long long>(number, minimum(), maximum()));
}

}  // namespace ridola
