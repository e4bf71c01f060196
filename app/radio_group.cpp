#include "app/radio_group.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace ridola {

const std::vector<std::string>& AlignIdentifiers() {
  static const std::vector<std::string> names{"alNone",  "alTop",    "alBottom", "alLeft",
                                              "alRight", "alClient", "alCustom"};
  return names;
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), FButtons(this) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(2);
  int id = 0;
  for (const QString& item : items) {
    auto* button = new QRadioButton(item, this);
    FButtons.addButton(button, id++);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  connect(&FButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit ItemIndexChanged(id);
  });
}

int TRadioGroup::ItemIndex() const { return FButtons.checkedId(); }

int TRadioGroup::Count() const { return static_cast<int>(FButtons.buttons().size()); }

void TRadioGroup::SetItemIndex(int index) {
  if (index == ItemIndex()) return;
  if (index < 0 || index >= Count()) {
    // An exclusive group cannot uncheck its last button by itself.
    FButtons.setExclusive(false);
    for (auto* button : FButtons.buttons()) button->setChecked(false);
    FButtons.setExclusive(true);
    emit ItemIndexChanged(-1);
    return;
  }
  FButtons.button(index)->setChecked(true);
}

}  // namespace ridola
