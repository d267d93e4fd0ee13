#include "shot.h"

#include "colours.h"

int LitInRing(const Shot& shot, const Rect& r) {
  const auto lit = [](std::uint32_t p) { return !IsBlack(p); };
  return shot.Count(WithRing(r), lit) - shot.Count(r, lit);
}

int Differing(const Shot& shot, const Shot& expected) {
  const Rect& r = expected.area;
  int wrong = 0;
  for (int y = r.top; y < r.Bottom(); ++y)
    for (int x = r.left; x < r.Right(); ++x) wrong += shot.At(x, y) != expected.At(x, y);
  return wrong;
}

double UniformBlockShare(const Shot& shot, const Rect& r) {
  int blocks = 0, uniform = 0;
  for (int y = r.top; y + 1 < r.Bottom(); y += 2)
    for (int x = r.left; x + 1 < r.Right(); x += 2) {
      const std::uint32_t p = shot.At(x, y);
      ++blocks;
      uniform += shot.At(x + 1, y) == p && shot.At(x, y + 1) == p && shot.At(x + 1, y + 1) == p;
    }
  return blocks ? static_cast<double>(uniform) / blocks : 1.0;
}
