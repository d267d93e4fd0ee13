// Pixels the end-to-end tests read back, from a part of an X screen or a
// whole Wayland output, and the measures they take of them.
#pragma once

#include <cstdint>
#include <vector>

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  constexpr int Right() const { return left + width; }  // exclusive
  constexpr int Bottom() const { return top + height; }
};

// r with the one-pixel ring around it.
constexpr Rect WithRing(const Rect& r) { return {r.left - 1, r.top - 1, r.width + 2, r.height + 2}; }

// Pixels of a part of the screen, 0xRRGGBB.
struct Shot {
  Rect area;
  std::vector<std::uint32_t> rgb;
  std::uint32_t At(int x, int y) const {
    return rgb[static_cast<std::size_t>(y - area.top) * area.width + (x - area.left)];
  }
  // How many pixels of r (which must lie inside the shot) satisfy pred.
  template <class Pred>
  int Count(const Rect& r, Pred pred) const {
    int n = 0;
    for (int y = r.top; y < r.Bottom(); ++y)
      for (int x = r.left; x < r.Right(); ++x) n += pred(At(x, y)) ? 1 : 0;
    return n;
  }
  // How many rows of r (inside the shot) hold a pixel that satisfies pred.
  template <class Pred>
  int RowsWith(const Rect& r, Pred pred) const {
    int rows = 0;
    for (int y = r.top; y < r.Bottom(); ++y) rows += Count({r.left, y, r.width, 1}, pred) > 0 ? 1 : 0;
    return rows;
  }
};

// Pixels of the ring around r (WithRing(r) inside the shot) that are not
// black: what a picture drawn exactly at r leaves at 0.
int LitInRing(const Shot& shot, const Rect& r);

// Pixels of expected's area where the shot shows another colour.
int Differing(const Shot& shot, const Shot& expected);

// Share of the aligned 2 x 2 blocks of r that are of one colour: near 1 when
// the picture was drawn at half resolution and doubled.
double UniformBlockShare(const Shot& shot, const Rect& r);
