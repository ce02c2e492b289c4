/*
 * Builds each font from an ordered list of families, of which Qt takes the first one installed;
 * the style hint guides its choice when none is.
 */
#include "ui/fonts.h"

#include <QStringList>

namespace quillet {
namespace {

QFont Make(const QStringList& families, QFont::StyleHint hint, int pixels) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  // Pixels rather than points: the size does not change with the screen's logical dpi, just as the
  // list's row height is fixed in pixels.
  font.setPixelSize(pixels);
  return font;
}

QFont Sans(int pixels) {
  return Make({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
               QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
               QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")},
              QFont::SansSerif, pixels);
}

QFont Serif(int pixels) {
  return Make({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
               QStringLiteral("DejaVu Serif")},
              QFont::Serif, pixels);
}

}  // namespace

QFont WindowFont() { return Sans(11); }

QFont GlyphButtonFont() {
  QFont font = Sans(11);
  font.setBold(true);
  return font;
}

QFont StatusFont() { return Serif(11); }
QFont ListFont() { return Serif(13); }

}  // namespace quillet
