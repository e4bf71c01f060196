#pragma once
// A titled group of radio buttons with one selected item index, and a stored
// layout alignment that has no effect on the layout itself.
#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

#include <string>
#include <vector>

namespace ridola {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
// Identifiers of TAlign in declaration order ("alNone", "alTop", ...).
const std::vector<std::string>& AlignIdentifiers();

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

  // -1 when nothing is selected. Values outside the items select nothing.
  int ItemIndex() const;
  void SetItemIndex(int index);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align) { FAlign = align; }
  int Count() const;

 signals:
  void ItemIndexChanged(int index);

 private:
  QButtonGroup FButtons;
  TAlign FAlign = TAlign::alNone;
};

}  // namespace ridola
