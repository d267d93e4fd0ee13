// A label's font with the metrics its size comes from, and its text as drawn.
// Internal to the layer.
#pragma once

#include <QFont>
#include <QString>
#include <string>

struct TFont;

struct TLabelFont {
  QFont font;
  int win_ascent = 0;  // from the OS/2 usWin metrics: the label's height
  int win_height = 0;  // is the line height the layout was designed with
  int qt_ascent = 0;   // Qt's own ascent, to shift the baseline to win_ascent
};

// The label's height is round(px * usWinAscent / unitsPerEm) +
// round(px * usWinDescent / unitsPerEm) from the font's OS/2 and head tables:
// the line height the form's design sizes were drawn with (Tahoma: 16 at
// 13 px, 29 at 24 px), on which the band and every text line's place depend.
// QFontMetrics::height() takes the hhea metrics instead (11 for Tahoma at
// 13 px) and would move them all. A font without those tables falls back on
// Qt's ascent and descent.
TLabelFont LoadLabelFont(const TFont& font);

// The text as drawn: "&" underlines the next character and is not drawn,
// "&&" draws one "&".
QString DrawnText(const std::string& caption);
