#pragma once
// The program's own icon and the window's decorative picture, painted in code
// so the program needs no image files beside it.
#include <QIcon>
#include <QPixmap>

namespace ridola {

QIcon ApplicationIcon();
QPixmap DecorativePicture(int width, int height);

}  // namespace ridola
