#pragma once
// The fonts of the two windows, by the names they were designed with and a
// close stand-in where those are not installed. Sizes are pixels at 96 dpi.
#include <QFont>

namespace quillet {

QFont WindowFont();       // "MS Sans Serif", 11 px (8 pt)
QFont GlyphButtonFont();  // the same, bold
QFont StatusFont();       // "Times New Roman", 11 px (8 pt)
QFont ListFont();         // "Times New Roman", 13 px (10 pt)

}  // namespace quillet
