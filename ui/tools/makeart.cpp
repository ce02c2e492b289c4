// Draws the program's pictures into ui/resources: the two 14 x 14 button
// glyphs (olive background, blue cross or bar with a black outline), the OK
// glyph of the About window and the 32 x 32 icon (a metal screw clamp closing
// on a white page with a blue emblem). Given a second folder, it also draws
// the icon there in the sizes a desktop's icon theme uses, quillet-<N>.png
// (packaging/icons/quillet.svg is the same drawing by hand).
// Usage: quillet_makeart <folder> [<icon folder>]
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

const QRgb kOlive = qRgb(128, 128, 0);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// Blue pixels where mark says so, black on every other pixel next to one
// (the eight neighbours), olive elsewhere.
QImage OutlinedGlyph(bool (*mark)(int x, int y)) {
  QImage image(14, 14, QImage::Format_RGB32);
  image.fill(kOlive);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 14; ++x) {
      if (mark(x, y)) {
        image.setPixel(x, y, kBlue);
        continue;
      }
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (mark(x + dx, y + dy)) image.setPixel(x, y, kBlack);
    }
  return image;
}

bool Bar(int x, int y) { return y == 6 && x >= 3 && x <= 9; }
bool Cross(int x, int y) { return Bar(x, y) || (x == 6 && y >= 3 && y <= 9); }

QImage OkImage() {
  QImage image(18, 18, QImage::Format_RGB32);
  image.fill(kOlive);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawPolyline(QPolygon({QPoint(3, 9), QPoint(7, 13), QPoint(15, 4)}));
  return image;
}

// The icon drawn on a 32 x 32 grid, scaled to size.
QImage IconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(size / 32.0, size / 32.0);

  // The page, its corner folded.
  QPainterPath page;
  page.moveTo(9.5, 8.5);
  page.lineTo(22.5, 8.5);
  page.lineTo(27.5, 13.5);
  page.lineTo(27.5, 27.5);
  page.lineTo(9.5, 27.5);
  page.closeSubpath();
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.setBrush(Qt::white);
  p.drawPath(page);
  QPainterPath fold;
  fold.moveTo(22.5, 8.5);
  fold.lineTo(22.5, 13.5);
  fold.lineTo(27.5, 13.5);
  p.setBrush(QColor(215, 215, 215));
  p.drawPath(fold);
  // Lines of text and the blue emblem.
  p.setPen(QPen(QColor(170, 170, 190), 1));
  for (int y : {17, 20, 23}) p.drawLine(QPointF(12, y + 0.5), QPointF(15, y + 0.5));
  p.setPen(QPen(QColor(0, 0, 140), 1));
  p.setBrush(QColor(0, 0, 255));
  p.drawEllipse(QPointF(21, 20.5), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 180, 255));
  p.drawEllipse(QPointF(19.8, 19.3), 1.3, 1.3);

  // The clamp: a C frame whose lower jaw holds the page from below, and a
  // screw through the upper arm pressing a pad on the page from above.
  QLinearGradient steel(0, 0, 6, 0);
  steel.setColorAt(0, QColor(110, 115, 125));
  steel.setColorAt(0.4, QColor(225, 228, 235));
  steel.setColorAt(1, QColor(95, 100, 110));
  p.setPen(QPen(QColor(50, 52, 58), 1));
  p.setBrush(steel);
  QPainterPath frame;
  frame.moveTo(1.5, 2.5);
  frame.lineTo(20.5, 2.5);
  frame.lineTo(20.5, 5.5);
  frame.lineTo(5.5, 5.5);
  frame.lineTo(5.5, 27.5);
  frame.lineTo(20.5, 27.5);
  frame.lineTo(20.5, 30.5);
  frame.lineTo(1.5, 30.5);
  frame.closeSubpath();
  p.drawPath(frame);
  // The screw with its thread and its T handle, and the pad.
  QLinearGradient rod(14, 0, 18, 0);
  rod.setColorAt(0, QColor(120, 120, 125));
  rod.setColorAt(0.5, QColor(240, 240, 240));
  rod.setColorAt(1, QColor(110, 110, 115));
  p.setBrush(rod);
  p.drawRect(QRectF(14.5, 0.5, 3, 6.5));
  p.setPen(QPen(QColor(70, 70, 75), 1));
  for (int y : {2, 4, 6}) p.drawLine(QPointF(14.5, y), QPointF(17.5, y - 1));
  p.setPen(QPen(QColor(50, 52, 58), 1));
  p.setBrush(steel);
  p.drawRect(QRectF(10.5, 0.5, 11, 1.5));
  p.drawRect(QRectF(12.5, 6.5, 7, 2));
  p.end();
  return image;
}

// The program's own icon: 32 x 32 in 256 colours, as the icon resource is.
QImage IconImage() {
  return IconImage(32)
      .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
      .convertToFormat(QImage::Format_ARGB32);
}

bool SaveThemeIcons(const QDir& folder) {
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QImage image = size == 32 ? IconImage() : IconImage(size);
    if (!image.save(folder.filePath(QStringLiteral("quillet-%1.png").arg(size)))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [<icon folder>]\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  const bool ok = OutlinedGlyph(Cross).save(folder.filePath(QStringLiteral("plus.png"))) &&
                  OutlinedGlyph(Bar).save(folder.filePath(QStringLiteral("minus.png"))) &&
                  OkImage().save(folder.filePath(QStringLiteral("ok.png"))) &&
                  IconImage().save(folder.filePath(QStringLiteral("quillet.png")));
  if (!ok) {
    std::fprintf(stderr, "makeart: cannot write into %s\n", argv[1]);
    return 1;
  }
  if (argc == 3 && !SaveThemeIcons(QDir(QString::fromLocal8Bit(argv[2])))) {
    std::fprintf(stderr, "makeart: cannot write into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
