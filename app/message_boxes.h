#pragma once
// The window's small message boxes: on top of everything, since the program
// lives in the notification area and a box behind another window would wait
// unseen.
#include <QMessageBox>

#include <string>

namespace ridola {

// A yes/no question with "No" as the default answer.
QMessageBox::StandardButton AskYesNo(const char* caption, const std::string& text,
                                     QMessageBox::Icon icon = QMessageBox::Question);

// A message with OK. `selectable` lets the user copy the text (a key to put
// elsewhere).
void TellOk(const char* caption, const std::string& text, QMessageBox::Icon icon = QMessageBox::Information,
            bool selectable = false);

}  // namespace ridola
