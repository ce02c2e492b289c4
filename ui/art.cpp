/*
 * Loads the program's pictures from Qt resources, registering the resource data before the first
 * one is opened.
 */
#include "ui/art.h"

#include <QBitmap>
#include <QImage>

// Kept at global scope because Q_INIT_RESOURCE can't be used inside a namespace.
static void InitArt() {
  static bool done = false;
  if (done) return;
  done = true;
  Q_INIT_RESOURCE(quillet);
}

namespace quillet {
namespace {

// The colour of the bottom-left pixel is the transparent one, as in the
// stored bitmaps.
QPixmap Glyph(const char* path) {
  InitArt();
  QImage image(QString::fromLatin1(path));
  if (image.isNull()) return {};
  // Read before the loop, which clears this corner pixel too. Pixels of exactly this colour inside
  // the drawing also become transparent.
  const QRgb clear = image.pixel(0, image.height() - 1);
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == clear) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  return QPixmap::fromImage(image);
}

}  // namespace

QPixmap PlusGlyph() { return Glyph(":/quillet/plus.png"); }
QPixmap MinusGlyph() { return Glyph(":/quillet/minus.png"); }
QPixmap OkGlyph() { return Glyph(":/quillet/ok.png"); }

QPixmap AppPixmap() {
  InitArt();
  return QPixmap(QStringLiteral(":/quillet/quillet.png"));
}

QIcon AppIcon() { return QIcon(AppPixmap()); }

}  // namespace quillet
