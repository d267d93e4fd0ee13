// The screen's arithmetic: where the fixed text lines go once the window
// covers the screen, and where a picture goes in the band between them.
#pragma once

struct TBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TBounds&) const = default;
};

struct TSize {
  int width = 0;
  int height = 0;
};

// The label sizes the start layout reads, measured in their fonts.
struct TLabelSizes {
  TSize material_copyright, ss_copyright, loading, pause, counter;
};

struct TStartLayout {
  TBounds material_copyright, ss_copyright, loading, pause, counter;
};

// W x H is the window's size once it covers the screen. The margin is 8
// pixels at 96 dpi and grows with the screen's density, as the fonts do.
TStartLayout ComputeStartLayout(int W, int H, const TLabelSizes& sizes, int margin);

// The picture band between the pause label and the lower credit line: its
// top T and height B.
struct TBand {
  int top = 0;
  int height = 0;
  bool operator==(const TBand&) const = default;
};
TBand PictureBand(const TBounds& pause, const TBounds& ss_copyright, int margin);

// Integer division rounded toward zero.
constexpr int Div(int a, int b) { return a / b; }

// Rounds to the nearest integer, halves to the even one.
int RoundHalfEven(long double value);

// Fits a w x h picture into the band (top T, height B, across W less the
// margin at each side), keeping its proportions, enlarging or shrinking it.
// A size of 0 in either direction has no proportions to keep: the bounds are
// then the band's top left corner with no size, so nothing divides by zero.
TBounds PlacePicture(int W, int T, int B, int w, int h, int margin);
