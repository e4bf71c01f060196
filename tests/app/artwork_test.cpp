#include "app/artwork.h"

#include <QImage>
#include <gtest/gtest.h>

#include "qt_application.h"

namespace ridola {
namespace {

// The window and the tray take the icon from the program itself: every size
// a desktop asks for must be there, drawn at that size, not scaled from another.
TEST(ApplicationIcon, HoldsTheDrawingInEverySizeDesktopsAskFor) {
  TestApplication();
  const QIcon icon = ApplicationIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
    const QImage image = icon.pixmap(size, size).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    // Rounded corners (the smallest sizes blend the corner pixel a little) on a blue tile.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 64);
    const QRgb inside = image.pixel(size / 16, size / 2);
    EXPECT_EQ(qAlpha(inside), 255);
    EXPECT_GT(qBlue(inside), qRed(inside) + 80);
  }
}

}  // namespace
}  // namespace ridola
