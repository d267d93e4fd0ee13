// Where the program draws a picture on a 1920 x 1080 screen at 96 dpi: in
// the band between the pause label (top 32, 29 high) and the lower credit
// line (16 high), with 8-pixel margins.
#pragma once

#include "layout.h"

constexpr int kFullHdWidth = 1920;
constexpr int kFullHdMargin = 8;
constexpr TBand kFullHdBand{32 + 29 + kFullHdMargin, 1080 - kFullHdMargin - 16 - 32 - 29 - 2 * kFullHdMargin};

// The size a width x height picture is drawn at there.
inline TBounds DrawnOnFullHd(int width, int height) {
  return PlacePicture(kFullHdWidth, kFullHdBand.top, kFullHdBand.height, width, height, kFullHdMargin);
}
