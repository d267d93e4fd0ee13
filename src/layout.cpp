/*
 * Places the fixed labels at the window's corners, derives the picture band between the pause
 * label and the lower credit line, and fits a picture into that band. The pause and credit bounds
 * feed PictureBand, whose top and height feed PlacePicture.
 */
#include "layout.h"

#include <cfenv>
#include <cmath>

TStartLayout ComputeStartLayout(int W, int H, const TLabelSizes& s, int m) {
  TStartLayout l;
  l.material_copyright = {m, m, s.material_copyright.width, s.material_copyright.height};
  l.ss_copyright = {W - m - s.ss_copyright.width, H - m - s.ss_copyright.height,
                    s.ss_copyright.width, s.ss_copyright.height};
  l.loading = {m, H - m - s.loading.height, s.loading.width, s.loading.height};
  // The pause label is centred, one margin below the upper credit; W 1920 and width 101 give left
  // 909.
  l.pause = {Div(W - s.pause.width, 2), l.material_copyright.top + l.material_copyright.height + m,
             s.pause.width, s.pause.height};
  l.counter = {W - m - s.counter.width, m, s.counter.width, s.counter.height};
  return l;
}

TBand PictureBand(const TBounds& pause, const TBounds& ss_copyright, int m) {
  // A margin on each side: pause top 40, height 20, credit top 1000 and m 8 give top 68 and height
  // 924.
  return {pause.top + pause.height + m, ss_copyright.top - pause.top - pause.height - 2 * m};
}

int RoundHalfEven(long double value) {
  // nearbyint honours the rounding mode, which is to-nearest-even unless
  // someone changed it; say so rather than rely on it.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double rounded = std::nearbyintl(value);
  std::fesetround(saved);
  return static_cast<int>(rounded);
}

TBounds PlacePicture(int W, int T, int B, int w, int h, int m) {
  if (w <= 0 || h <= 0) return {m, T, 0, 0};
  const double sx = static_cast<double>(W - 2 * m) / w;
  const double sy = static_cast<double>(B) / h;
  // The products are formed in extended precision from the double factors.
  if (sx >= sy) {
    // The smaller scale wins: W 1000, m 8, B 500 and a 400 x 400 picture give sx 2.46 and sy 1.25,
    // so the picture is 500 x 500 at left 250.
    const int width = RoundHalfEven(static_cast<long double>(w) * sy);
    const int height = RoundHalfEven(static_cast<long double>(h) * sy);
    return {Div(W - width, 2), T, width, height};
  }
  const int width = RoundHalfEven(static_cast<long double>(w) * sx);
  const int height = RoundHalfEven(static_cast<long double>(h) * sx);
  return {m, T + Div(B - height, 2), width, height};
}
