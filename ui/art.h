#pragma once
// The pictures the program shows, from the resources under ui/resources
// (drawn by ui/tools/makeart.cpp).
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace quillet {

// The glyphs' background, shown transparent: olive (128, 128, 0).
inline const QColor kGlyphTransparent{128, 128, 0};

QPixmap PlusGlyph();   // SpeedButton1, 14 x 14
QPixmap MinusGlyph();  // SpeedButton2, 14 x 14
QPixmap OkGlyph();     // BitBtn1 of the About window, 18 x 18
QPixmap AppPixmap();   // the program's icon, 32 x 32
QIcon AppIcon();

}  // namespace quillet
