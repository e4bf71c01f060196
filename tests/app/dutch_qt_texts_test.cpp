// Qt's own texts in the program's language: the standard buttons of its
// message boxes read Dutch, as every other text of the program does.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "app/update_user_interface.h"
#include "qt_application.h"

namespace ridola {
namespace {

// A button's caption as the user reads it, without its shortcut marker.
std::string Shown(const QAbstractButton* button) {
  return button ? QString(button->text()).remove('&').toStdString() : "<none>";
}

TEST(DutchQtTexts, StandardButtonsReadDutch) {
  TestApplication();
  const std::unique_ptr<QTranslator> texts = DutchQtTexts();
  ASSERT_NE(texts, nullptr) << "Qt's Dutch translations are not installed";
  QCoreApplication::installTranslator(texts.get());

  const struct {
    QMessageBox::StandardButton button;
    const char* text;
  } cases[] = {
      {QMessageBox::Yes, "Ja"},
      {QMessageBox::No, "Nee"},
      {QMessageBox::Cancel, "Annuleren"},
      {QMessageBox::Ok, "OK"},
  };
  QMessageBox box;
  for (const auto& c : cases) EXPECT_EQ(Shown(box.addButton(c.button)), c.text);

  // A question of the program itself, as the user meets it: the one of
  // "AFBREKEN" during an update download.
  std::vector<std::string> seen;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (question == nullptr) return;
    look.stop();
    seen = {Shown(question->button(QMessageBox::Yes)), Shown(question->button(QMessageBox::No))};
    question->button(QMessageBox::No)->click();
  });
  look.start(10);
  QTimer guard;  // never hang: the question goes after 10 seconds unanswered
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* open = QApplication::activeModalWidget()) open->close();
  });
  guard.start(10000);
  EXPECT_FALSE(WindowUpdateUserInterface({}).AskYesNo("Deze software update afbreken?"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Ja", "Nee"}));
  QCoreApplication::removeTranslator(texts.get());
}

}  // namespace
}  // namespace ridola
