#pragma once
// Plays the user at the window's message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

namespace ridola {

// Answers the message boxes the window shows, in order, and records each as
// "caption|text". Buttons: Yes, No or Ok; a box beyond the list is refused.
class BoxAnswers {
 public:
  explicit BoxAnswers(std::vector<QMessageBox::StandardButton> answers) : answers_(std::move(answers)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  const std::vector<std::string>& Shown() const { return shown_; }
  // The default button of each box, as it was shown.
  const std::vector<QMessageBox::StandardButton>& Defaults() const { return defaults_; }

 private:
  void Answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      shown_.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
      defaults_.push_back(box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton);
      const std::size_t index = shown_.size() - 1;
      QAbstractButton* button = box->button(index < answers_.size() ? answers_[index] : QMessageBox::No);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      if (button != nullptr) button->click();
    }
  }
  std::vector<QMessageBox::StandardButton> answers_;
  std::vector<std::string> shown_;
  std::vector<QMessageBox::StandardButton> defaults_;
  QTimer timer_;
};

}  // namespace ridola
