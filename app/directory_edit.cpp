#include "app/directory_edit.h"

#include <QFileDialog>
#include <QHBoxLayout>

namespace ridola {

TDirectoryEdit::TDirectoryEdit(QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)), FBrowse(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  FBrowse->setText("...");
  FBrowse->setToolTip("Map kiezen");
  layout->addWidget(FEdit, 1);
  layout->addWidget(FBrowse);
  setFocusProxy(FEdit);
  connect(FBrowse, &QToolButton::clicked, this, [this] { Browse(); });
}

std::string TDirectoryEdit::Text() const { return FEdit->text().toStdString(); }

void TDirectoryEdit::SetText(const std::string& text) { FEdit->setText(QString::fromStdString(text)); }

void TDirectoryEdit::Browse() {
  QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), FEdit->text());
  if (!folder.isEmpty()) FEdit->setText(folder);
}

}  // namespace ridola
