#include "app/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ridola {
namespace {

// A database drum: three stacked discs.
void PaintDrum(QPainter& p, QRectF box, QColor body, QColor rim) {
  const double discH = box.height() * 0.22;
  p.setPen(QPen(rim, std::max(1.0, box.width() / 32)));
  p.setBrush(body);
  QRectF top(box.left(), box.top(), box.width(), discH);
  QRectF bottom(box.left(), box.bottom() - discH, box.width(), discH);
  QPainterPath side;
  side.moveTo(box.left(), top.center().y());
  side.lineTo(box.left(), bottom.center().y());
  side.arcTo(bottom, 180, 180);
  side.lineTo(box.right(), top.center().y());
  side.arcTo(top, 0, -180);
  p.drawPath(side);
  for (int i = 1; i <= 2; ++i) {
    double y = top.center().y() + (bottom.center().y() - top.center().y()) * i / 3.0;
    QRectF band(box.left(), y - discH / 2, box.width(), discH);
    p.drawArc(band, 180 * 16, 180 * 16);
  }
  p.drawEllipse(top);
}

void PaintArrow(QPainter& p, QPointF tip, double size, QColor color) {
  QPainterPath arrow;
  arrow.moveTo(tip);
  arrow.lineTo(tip.x() - size, tip.y() + size);
  arrow.lineTo(tip.x() - size * 0.4, tip.y() + size);
  arrow.lineTo(tip.x() - size * 0.4, tip.y() + size * 2);
  arrow.lineTo(tip.x() + size * 0.4, tip.y() + size * 2);
  arrow.lineTo(tip.x() + size * 0.4, tip.y() + size);
  arrow.lineTo(tip.x() + size, tip.y() + size);
  arrow.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(arrow);
}

}  // namespace

QIcon ApplicationIcon() {
  // Drawn once as packaging/ridola-backup.svg; the build makes these sizes.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/icons/%1.png").arg(size), QSize(size, size));
  return icon;
}

QPixmap DecorativePicture(int width, int height) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(0xf4, 0xf8, 0xfd));
  sky.setColorAt(1, QColor(0xc9, 0xdc, 0xf2));
  p.fillRect(pixmap.rect(), sky);

  // A cloud the backups travel to.
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const double cx = width * 0.5, cy = height * 0.2;
  p.drawEllipse(QPointF(cx - width * 0.16, cy + 8), width * 0.14, width * 0.1);
  p.drawEllipse(QPointF(cx + width * 0.14, cy + 8), width * 0.15, width * 0.1);
  p.drawEllipse(QPointF(cx, cy - 6), width * 0.19, width * 0.15);

  for (int i = 0; i < 3; ++i)
    PaintArrow(p, QPointF(cx - width * 0.2 + i * width * 0.2, height * 0.36), width * 0.045,
               QColor(0x5c, 0xb8, 0x5c, 120 + i * 60));

  PaintDrum(p, QRectF(width * 0.28, height * 0.5, width * 0.44, height * 0.3), QColor(0x2f, 0x6f, 0xb8),
            QColor(0x1a, 0x48, 0x80));

  QFont font("Arial");
  font.setPixelSize(std::max(10, width / 14));
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0x1a, 0x48, 0x80));
  p.drawText(QRectF(0, height * 0.84, width, height * 0.14), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             "Kovat Ridola\nBackup Online");
  return pixmap;
}

}  // namespace ridola
