// Where the program draws at 96 dpi on a screen: the whole X screen, a host
// window, one monitor of several or a Wayland output at scale 1, given as
// its rectangle in the pixels a shot of it has. The numbers are the
// design's; the text lines' rectangles leave room for glyph widths that
// differ from it.
#pragma once

#include "shot.h"

struct ScreenLayout {
  Rect screen;

  // From below the pause label (its top 32 plus its 29-pixel height plus 8)
  // down to 8 above the 16-pixel lower credit line.
  constexpr Rect Band() const {
    return {screen.left, screen.top + 32 + 29 + 8, screen.width, (screen.height - 8 - 16) - 32 - 29 - 16};
  }
  // A w x h picture fitted into the band, a margin of 8 at each side.
  Rect Picture(int w, int h) const;
  // The URL's row, 8 below the picture.
  constexpr Rect UrlRow(const Rect& picture) const { return {screen.left, picture.Bottom() + 8, screen.width, 13}; }

  constexpr Rect UpperCredit() const { return {screen.left + 8, screen.top + 8, 300, 16}; }
  constexpr Rect LowerCredit() const { return {screen.Right() - 8 - 300, screen.Bottom() - 8 - 16, 300, 16}; }
  constexpr Rect Counter() const { return {screen.Right() - 8 - 30, screen.top + 8, 30, 16}; }
  constexpr Rect Paused() const { return {screen.left + screen.width / 2 - 70, screen.top + 32, 140, 29}; }
  constexpr Rect Loading() const { return {screen.left + 8, screen.Bottom() - 8 - 16, 80, 16}; }
};
