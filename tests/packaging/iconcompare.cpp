// How far two pictures of the same size lie apart: the mean difference of
// their channels (alpha included, colours weighed by coverage), in 0..255.
// Exit 0 when it is at most the limit. The SVG icon, rendered, is checked
// against the drawn PNG of the same size with it.
// Usage: quillet_iconcompare A.png B.png LIMIT
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s A.png B.png LIMIT\n", argv[0]);
    return 2;
  }
  const QImage a =
      QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage b =
      QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (a.isNull() || b.isNull() || a.size() != b.size()) {
    std::fprintf(stderr, "iconcompare: cannot read both, or their sizes differ\n");
    return 1;
  }
  double total = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
    }
  const double mean = total / (4.0 * a.width() * a.height());
  const double limit = std::atof(argv[3]);
  std::printf("mean channel difference %.2f (limit %.2f)\n", mean, limit);
  return mean <= limit ? 0 : 1;
}
