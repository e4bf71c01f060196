#include "update/dialogs/update_font_box.h"

#include <QGuiApplication>
#include <QScreen>

namespace ridola {

QFont ToQFont(const TUpdateFont& font) {
  QFont result(QString::fromStdString(font.Name));
  if (font.Height < 0) {
    result.setPixelSize(-font.Height);
  } else if (font.Height > 0) {
    // A positive height counts the cell, leading included: about 80 % is the character.
    result.setPixelSize(std::max(1, font.Height * 4 / 5));
  } else {
    result.setPointSize(font.Size);
  }
  return result;
}

QColor FontColor(const TUpdateFont& font, const QPalette& palette) {
  if (font.Color == "clInfoText") return palette.color(QPalette::ToolTipText);
  if (font.Color == "clWindowText") return palette.color(QPalette::WindowText);
  QColor named(QString::fromStdString(font.Color));
  return named.isValid() ? named : palette.color(QPalette::WindowText);
}

void SetUpUpdateDialog(QDialog& dialog, int width, int height, const char* caption, const TUpdateFont& font) {
  dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                        Qt::MSWindowsFixedSizeDialogHint);
  dialog.setWindowTitle(QString::fromUtf8(caption));
  dialog.setFixedSize(width, height);
  dialog.setFont(ToQFont(font));
  dialog.setAutoFillBackground(true);
  QPalette palette = dialog.palette();
  palette.setColor(QPalette::Window, Qt::white);
  const QColor text = FontColor(font, palette);
  palette.setColor(QPalette::WindowText, text);
  dialog.setPalette(palette);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    dialog.move(screen->availableGeometry().center() - QPoint(width / 2, height / 2));
}

}  // namespace ridola
