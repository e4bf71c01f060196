#pragma once
// The program's own icon (built into the program from its drawing, so it
// needs no image files beside it) and the window's decorative picture.
#include <QIcon>
#include <QPixmap>

namespace ridola {

QIcon ApplicationIcon();
QPixmap DecorativePicture(int width, int height);

}  // namespace ridola
