#pragma once
// An integer spinner that takes any typed number and forces it to the
// nearest bound of its range, instead of refusing the keystroke.
#include <QSpinBox>

namespace ridola {

class TSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  TSpinEdit(int minimum, int maximum, int value, QWidget* parent = nullptr);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
};

}  // namespace ridola
