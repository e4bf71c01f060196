#pragma once
// What the two update dialogs share: their font and their look.
#include <QDialog>
#include <QFont>
#include <QPalette>

#include "update/update_texts.h"

namespace ridola {

// The toolkit font for a component font: a negative height is the character
// height in pixels, as the window's own font gives it. The character set has
// no meaning here: text is Unicode.
QFont ToQFont(const TUpdateFont& font);
// The colour a component font names; system colour names map to the palette.
QColor FontColor(const TUpdateFont& font, const QPalette& palette);

// A fixed-size dialog with a white client area, centred on the screen.
void SetUpUpdateDialog(QDialog& dialog, int width, int height, const char* caption, const TUpdateFont& font);

}  // namespace ridola
