#include "app/message_boxes.h"

namespace ridola {

QMessageBox::StandardButton AskYesNo(const char* caption, const std::string& text, QMessageBox::Icon icon) {
  QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void TellOk(const char* caption, const std::string& text, QMessageBox::Icon icon, bool selectable) {
  QMessageBox box(icon, QString::fromUtf8(caption), QString::fromStdString(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (selectable) box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

}  // namespace ridola
